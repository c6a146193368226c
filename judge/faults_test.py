# End-to-end tests of the ways found to crash or mislead kit-judge: deep trees left by a
# solution, signals at awkward moments, result files cut short, odd names and digits, two
# sessions in one work folder, the tool killed outright, its help and its own faults.
import csv
import json
import os
import shutil
import signal
import subprocess
import time
import unittest
from typing import Dict, List

from kit_judge_test import A, KIT_JUDGE, WA, Case, bwrap_works, end_process, write


SLEEP_SECONDS = 71  # Of the sleeps of unique_marker, long past any test.


def unique_marker() -> str:
    """A sleep's time, long past any test, by which its processes are found."""
    return f"{SLEEP_SECONDS}.{os.getpid()}{time.monotonic_ns() % 1000000}"


class FaultCase(Case):
    def one_test_folder(self, count: int = 1) -> str:
        tests = self.path("tests")
        for number in range(1, count + 1):
            write(os.path.join(tests, f"{number}.in"), f"{number} 1\n")
            write(os.path.join(tests, f"{number}.ans"), f"{number + 1}\n")
        return tests

    def environment(self, **extra: str) -> Dict[str, str]:
        env = dict(os.environ, TMPDIR=self.tmp)
        if not self.sandbox:
            env["KIT_JUDGE_SANDBOX"] = "off"
        env.update(extra)
        return env

    def start(self, *args: str, **extra: str) -> "subprocess.Popen[str]":
        self.started = time.monotonic()  # Before anything of the session can start.
        judge = subprocess.Popen([KIT_JUDGE] + list(args), env=self.environment(**extra),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(end_process, judge)
        return judge

    def left_in_tmp(self) -> List[str]:
        return sorted(name for name in os.listdir(self.tmp) if name.startswith("kit-judge"))

    def ours(self, marker: str) -> List[int]:
        """The processes the session started: a marker on their command line, or working in
        this test's folder."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as file:
                    command = file.read()
                cwd = os.readlink(f"/proc/{pid}/cwd")
            except OSError:
                continue
            if int(pid) != os.getpid() and (marker.encode() in command or
                                            cwd.startswith(self.dir)):
                found.append(int(pid))
        return found

    def kill_leftovers(self, marker: str) -> None:
        for pid in self.ours(marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def wait_for_handlers(self, pid: int) -> None:
        """Until the tool catches SIGTERM: its launcher is running, past the interpreter's own
        start (a signal before that is the interpreter's to handle)."""
        sigterm = 1 << (signal.SIGTERM - 1)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(f"/proc/{pid}/status") as file:
                caught = [line.split()[1] for line in file if line.startswith("SigCgt:")]
            if caught and int(caught[0], 16) & sigterm:
                return
            time.sleep(0.001)
        self.fail("the tool never caught SIGTERM")

    def wait_for_row(self, judge: "subprocess.Popen[str]") -> None:
        """Until the table shows its first accepted row."""
        assert judge.stdout is not None
        lines: List[str] = []
        while not lines or "accepted" not in lines[-1]:
            lines.append(judge.stdout.readline())
            self.assertNotEqual("", lines[-1], lines)


class DeepTreeTest(FaultCase):
    def test_a_deep_tree_of_any_mode_bits_is_removed_and_the_session_goes_on(self) -> None:
        tests = self.one_test_folder(2)
        nester = self.solution("nester", "#!/usr/bin/python3\nimport os\n"
                               "a, b = map(int, input().split())\n"
                               "for _ in range(3000):\n    os.mkdir('d'); os.chdir('d')\n"
                               "os.mkdir('sealed'); open('sealed/f', 'w').close()\n"
                               "os.chmod('sealed', 0); open('file', 'w').close()\n"
                               "os.symlink('/', 'root'); os.chmod('.', 0o500)\n"
                               "for _ in range(1500):\n    os.chdir('..')\n"
                               "os.chmod('d', 0o100)\nprint(a + b)\n")
        verdicts, result = self.judged("-t", "30", "-j", "2", "-w", self.path("work"), tests,
                                       nester, self.solution("right"))
        self.assertEqual({"nester": [A, A], "right": [A, A]},
                         {name: [verdicts[name][t]["verdict"] for t in ("1", "2")]
                          for name in verdicts})
        # Removed without a word, whatever else the session says (a documented warning).
        self.assertNotIn("cannot remove", result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual([], self.left_in_tmp())



@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedDeepTreeTest(DeepTreeTest):
    sandbox = True


# Outside the sandbox, which takes the capability chattr needs.
@unittest.skipUnless(os.geteuid() == 0 and shutil.which("chattr"), "needs root's chattr")
class UnremovableFolderTest(FaultCase):
    def test_a_folder_that_cannot_be_removed_is_named_in_one_line(self) -> None:
        tests = self.one_test_folder(2)
        # An immutable file: its folder stays, whoever asks.
        keeper = self.solution("keeper", "#!/bin/sh\nread a b; mkdir keep; touch keep/f\n"
                               "chattr +i keep/f || exit 9; echo $((a + b))\n")
        def thaw() -> None:
            subprocess.run(["chattr", "-R", "-i", self.tmp], stderr=subprocess.DEVNULL)
        self.addCleanup(thaw)
        verdicts, result = self.judged("-w", self.path("work"), tests, keeper,
                                       self.solution("right"))
        self.assertEqual([A, A, A, A], [verdicts[name][t]["verdict"]
                                        for name in ("keeper", "right") for t in ("1", "2")])
        lines = [line for line in result.stderr.splitlines() if "cannot remove" in line]
        self.assertEqual(3, len(lines), result.stderr)  # Two runs, then the runs' folder.
        self.assertTrue(all(line.startswith("kit-judge: cannot remove " + self.tmp)
                            for line in lines), lines)
        self.assertNotIn("Traceback", result.stderr)


class SignalTest(FaultCase):
    def sleeping_session(self, marker: str) -> "subprocess.Popen[str]":
        tests = self.one_test_folder(4)
        sleeper = self.solution("sleeper", f"#!/bin/sh\nread a b; [ $a = 1 ] || "
                                f"exec sleep {marker}\necho $((a + b))\n")
        return self.start("-t", "30", "-j", "1", "-w", self.path("work"), "--json",
                          self.path("all.json"), tests, sleeper)

    def assert_stopped_cleanly(self, judge: "subprocess.Popen[str]", marker: str) -> None:
        output, errors = judge.communicate(timeout=60)
        self.assertEqual(130, judge.returncode, errors)
        self.assertNotIn("Traceback", errors)
        with open(self.path("all.json")) as file:
            self.assertEqual([A], [record["verdict"] for record in json.load(file)])
        with open(self.path("work", "sleeper.session", "results.json")) as file:
            self.assertEqual([A], [record["verdict"] for record in json.load(file)])
        self.assertRegex(output, r"Total: 10 of 40 points, \d+ ticks?, 1 of 4 tests judged")
        self.assertEqual([], self.left_in_tmp())
        self.assertEqual([], [pid for pid in self.ours(marker)
                              if pid != judge.pid])

    def test_two_sigterms_3_ms_apart(self) -> None:
        for pause in (0.0, 0.1, 0.3):
            with self.subTest(pause=pause):
                marker = unique_marker()
                self.addCleanup(self.kill_leftovers, marker)
                judge = self.sleeping_session(marker)
                self.wait_for_row(judge)
                time.sleep(pause)
                judge.send_signal(signal.SIGTERM)
                time.sleep(0.003)
                judge.send_signal(signal.SIGTERM)
                self.assert_stopped_cleanly(judge, marker)

    def test_sigint_during_start_up(self) -> None:
        tests = self.one_test_folder(3)
        built = self.solution("right.c", "#include <stdio.h>\nint main(void) { int a, b;\n"
                              "  if (scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
                              "  printf(\"%d\\n\", a + b); return 0; }\n")
        for delay in (0.0, 0.01, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8):
            with self.subTest(delay=delay):
                marker = unique_marker()
                self.addCleanup(self.kill_leftovers, marker)
                # From the launcher's first lines on: loading the package, reading the options,
                # finding the tests, probing the sandbox, building, or the first run, which
                # sleeps far past the signal.
                sleeper = self.solution("sleeper", f"#!/bin/sh\nexec sleep {marker}\n")
                judge = self.start("-t", "30", "-j", "1", "-w", self.path("work"), tests, built,
                                   sleeper)
                self.wait_for_handlers(judge.pid)
                time.sleep(delay)
                judge.send_signal(signal.SIGINT)
                _, errors = judge.communicate(timeout=60)
                self.assertEqual(130, judge.returncode, errors)
                self.assertNotIn("Traceback", errors)
                self.assertEqual([], self.left_in_tmp())
                self.assertEqual([], [pid for pid in self.ours(marker) if pid != judge.pid])


class JudgingProcessTest(FaultCase):
    """The runs go to judging processes of the session's: one killed under a run makes that
    run a judging error and the others go on; a stop ends every one of them."""

    def judging_processes(self, judge: "subprocess.Popen[str]") -> List[int]:
        """The session's children in its own session: its judging processes (the guardian has
        a session of its own, and every run is in one of its own)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == judge.pid and int(fields[3]) == os.getsid(judge.pid):
                found.append(int(pid))
        return found

    def judge_of(self, marker: str, judge: "subprocess.Popen[str]") -> int:
        """The judging process running the sleep of MARKER, once it sleeps."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for pid in self.ours(marker):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as file:
                        if marker.encode() not in file.read():
                            continue
                    while pid > 1:
                        with open(f"/proc/{pid}/stat") as file:
                            parent = int(file.read().rsplit(")", 1)[1].split()[1])
                        if parent == judge.pid:
                            return pid
                        pid = parent
                except OSError:
                    continue  # Gone as it was looked at.
            time.sleep(0.01)
        self.fail(f"no judging process runs the sleep of {marker}")

    def test_a_judging_process_killed_under_a_run(self) -> None:
        marker = unique_marker()
        self.addCleanup(self.kill_leftovers, marker)
        tests = self.one_test_folder(4)
        sleeper = self.solution("sleeper", f"#!/bin/sh\nread a b; [ $a = 2 ] && "
                                f"exec sleep {marker}\necho $((a + b))\n")
        judge = self.start("-t", "100", "-j", "2", "--json", self.path("all.json"), tests,
                           sleeper)
        os.kill(self.judge_of(marker, judge), signal.SIGKILL)
        output, errors = judge.communicate(timeout=60)
        self.assertEqual(2, judge.returncode, errors)
        self.assertIn("1 run could not be judged", errors)
        self.assertNotIn("Traceback", errors)
        self.assertIn("its judging process killed by SIGKILL", output)
        with open(self.path("all.json")) as file:
            self.assertEqual([A, "judging error", A, A],
                             [record["verdict"] for record in json.load(file)])
        self.assertIn("Total: 30 of 40 points", output)
        self.assertEqual([], self.left_in_tmp())
        self.assertEqual([], [pid for pid in self.ours(marker) if pid != judge.pid])

    def test_a_stop_ends_every_judging_process(self) -> None:
        marker = unique_marker()
        self.addCleanup(self.kill_leftovers, marker)
        tests = self.one_test_folder(3)
        sleeper = self.solution("sleeper", f"#!/bin/sh\nexec sleep {marker}\n")
        judge = self.start("-t", "100", "-j", "3", tests, sleeper)
        self.judge_of(marker, judge)
        helpers = self.judging_processes(judge)
        self.assertEqual(3, len(helpers), helpers)
        judge.send_signal(signal.SIGINT)
        _, errors = judge.communicate(timeout=60)
        self.assertEqual(130, judge.returncode, errors)
        self.assertNotIn("Traceback", errors)
        self.assertEqual([], [pid for pid in helpers if os.path.exists(f"/proc/{pid}")])
        self.assertEqual([], self.left_in_tmp())
        self.assertEqual([], [pid for pid in self.ours(marker) if pid != judge.pid])


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedJudgingProcessTest(JudgingProcessTest):
    sandbox = True


class ResultFilesTest(FaultCase):
    def test_result_files_are_replaced_whole(self) -> None:
        tests = self.one_test_folder(2)
        # A reader of the old file keeps it whole: the new one is another file, renamed over.
        json_file = self.path("all.json")
        write(json_file, "[]\n")
        os.link(json_file, self.path("reader.json"))
        work = self.path("work")
        verdicts, _ = self.judged("-w", work, tests, self.solution("right"))
        self.assertEqual([A, A], [verdicts["right"][t]["verdict"] for t in ("1", "2")])
        with open(self.path("reader.json")) as file:
            self.assertEqual("[]\n", file.read())
        session = os.path.join(work, "right.session")
        self.assertEqual(["kit-exec", "results.csv", "results.json", "runs", "summary.txt",
                          "totals.txt"], sorted(os.listdir(session)))
        # A --json file that cannot be written is said in one line, and fails the session.
        missing = self.path("no", "such", "all.json")
        result = self.kit_judge("--json", missing, tests, self.solution("right"))
        self.assertEqual(2, result.returncode, result.stderr)
        self.assertIn(f"kit-judge: --json {missing}: no folder {os.path.dirname(missing)}\n",
                      result.stderr)
        self.assertNotIn("Traceback", result.stderr)


class NamesTest(FaultCase):
    def test_names_in_other_scripts_digits_are_ordered(self) -> None:
        tests = self.path("tests")
        for name in ("10", "²", "1", "٣", "a2"):
            write(os.path.join(tests, name + ".in"), "1 2\n")
            write(os.path.join(tests, name + ".ans"), "3\n")
        verdicts, _ = self.judged(tests, self.solution("right"))
        records = sorted(verdicts["right"].values(), key=lambda record: int(record["test"]))
        self.assertEqual(["1", "10", "a2", "²", "٣"], [record["name"] for record in records])

    def test_options_take_ascii_digits_only(self) -> None:
        tests = self.one_test_folder()
        right = self.solution("right")
        for option, value in (("-t", "٣"), ("-t", "٣T"), ("-j", "٢"), ("-s", "٣"),
                              ("-t", "²"), ("-j", "¹")):
            with self.subTest(option=option, value=value):
                result = self.kit_judge(option, value, tests, right)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(f"{option} {value}", result.stderr)
                self.assertEqual("", result.stdout)

    def test_control_bytes_in_names_are_shown_escaped(self) -> None:
        tests = self.path("tests")
        for name in ("1", "a\nb", "c\x1b[31m"):
            write(os.path.join(tests, name + ".in"), "1 2\n")
            write(os.path.join(tests, name + ".ans"), "3\n")
        forged = "sum\x1b[2J\x1b[HTotal: 50 of 50 points\x1b[8m"
        wrong = self.solution(forged, "#!/bin/sh\necho 4\n")
        work = self.path("work")
        verdicts, result = self.judged("-w", work, tests, wrong, status=0)
        self.assertNotIn("\x1b", result.stdout + result.stderr)
        self.assertIn("Judging " + wrong.replace("\x1b", "\\x1b"), result.stdout)
        rows = [line.split(WA)[0] for line in result.stdout.splitlines() if WA in line]
        self.assertEqual(["    1  1                ", "    2  a\\nb             ",
                          "    3  c\\x1b[31m        "], rows)
        # The JSON and the CSV show them with the same escape.
        shown = forged.replace("\x1b", "\\x1b")
        self.assertEqual([WA, WA, WA], [verdicts[shown][name]["verdict"]
                                        for name in ("1", "a\\nb", "c\\x1b[31m")])
        with open(os.path.join(work, forged + ".session", "results.csv"), newline="") as file:
            self.assertEqual(["1", "a\\nb", "c\\x1b[31m"],
                             [row["name"] for row in csv.DictReader(file)])


class WorkFolderLockTest(FaultCase):
    def test_a_second_session_in_the_same_work_folder_stops_at_once(self) -> None:
        tests = self.one_test_folder(2)
        # The first session's test 2 waits for the second session to have come and gone (for
        # a minute at most: its budget).
        gate = self.path("gate")
        slow = self.solution("slow", f"#!/bin/sh\nread a b\n[ $a = 1 ] || "
                             f"while [ ! -e {gate} ]; do sleep 0.05; done\necho $((a + b))\n")
        work = self.path("work")
        first = self.start("-t", "60", "-j", "1", "-w", work, tests, slow)
        self.wait_for_row(first)
        second = self.kit_judge("-w", work, tests, self.solution("right"))
        write(gate, "")
        output, errors = first.communicate(timeout=60)
        self.assertEqual(2, second.returncode, second.stderr)
        self.assertEqual("", second.stdout)
        self.assertIn(f"{work}: in use by another session of kit-judge (process {first.pid})",
                      second.stderr)
        self.assertEqual(0, first.returncode, errors)
        self.assertIn("Total: 20 of 20 points", output)
        self.assertFalse(os.path.exists(os.path.join(work, "right.session")))
        # The lock goes with its session.
        self.assertEqual(0, self.kit_judge("-w", work, tests, self.solution("right")).returncode)


class KillTest(FaultCase):
    """SIGKILL to the tool: nothing it started runs on."""

    def killed_while(self, marker: str, judge: "subprocess.Popen[str]", running: int) -> None:
        """Kills JUDGE once RUNNING processes carry MARKER, and waits until none of what it
        started is left: each of MARKER's sleeps must be gone before it could have ended on
        its own, SLEEP_SECONDS after the session started at the earliest."""
        self.addCleanup(self.kill_leftovers, marker)
        deadline = time.monotonic() + 60
        while len([pid for pid in self.ours(marker) if pid != judge.pid]) < running:
            self.assertLess(time.monotonic(), deadline, "the session never got going")
            self.assertIsNone(judge.poll())
            time.sleep(0.05)
        judge.kill()
        judge.communicate(timeout=60)
        own_end = self.started + SLEEP_SECONDS - 1  # A second spare, for the clocks.
        while self.ours(marker) and time.monotonic() < own_end:
            time.sleep(0.01)
        self.assertLess(time.monotonic(), own_end, "the sleeps were not ended: they could "
                        "have ended on their own")

    def test_sigkill_during_runs_and_a_hanging_checker(self) -> None:
        marker = unique_marker()
        tests = self.one_test_folder(4)
        # Test 1 is answered at once and its check hangs; the others start 20 sleeps each.
        sleeps = "".join(f"sleep {marker} &\n" for _ in range(20))
        many = self.solution("many", f"#!/bin/sh\nread a b\n[ $a = 1 ] && {{ echo hang; exit; }}"
                             f"\n{sleeps}wait\n")
        checker = self.solution("check", f"#!/bin/sh\ngrep -q hang \"$2\" && exec sleep "
                                f"{marker}\nexit 0\n")
        judge = self.start("-t", "60", "-j", "4", "--checker", checker, "-w",
                           self.path("work"), tests, many)
        self.killed_while(marker, judge, 3 * 20 + 1)
        self.assertEqual([], self.ours(marker))

    def test_a_session_that_ends_leaves_nothing_running(self) -> None:
        """What a run leaves running, apart from its own session and group: ended with the box
        and its control group, or else by the guardian, as the tool ends."""
        marker = unique_marker()
        tests = self.one_test_folder(2)
        leaves = self.solution("leaves", f"#!/bin/sh\nread a b\nsetsid sleep {marker} "
                               "</dev/null >/dev/null 2>&1 &\necho $((a + b))\n")
        judge = self.start("-t", "60", "-j", "2", tests, leaves)
        self.addCleanup(self.kill_leftovers, marker)
        output, errors = judge.communicate(timeout=60)
        self.assertEqual(0, judge.returncode, output + errors)
        self.assertIn("Total: 20 of 20 points", output)
        self.assertEqual([], self.ours(marker))

    def test_sigkill_during_builds(self) -> None:
        marker = unique_marker()
        tests = self.one_test_folder()
        # A compiler of the system folders, which the sandbox shows builds: sh, told to hang.
        compiler = f"sh -c 'exec sleep {marker}'"
        sources = [self.solution(name, "int main(void) { return 0; }\n")
                   for name in ("a.c", "b.c", "c.c", "d.c")]
        judge = self.start("-j", "4", "-w", self.path("work"), tests, *sources, CC=compiler)
        self.killed_while(marker, judge, 4)
        self.assertEqual([], self.ours(marker))


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedKillTest(KillTest):
    sandbox = True


class HelpTest(FaultCase):
    def test_help_describes_every_option_and_the_exit_statuses(self) -> None:
        result = self.kit_judge("--help")
        self.assertEqual(0, result.returncode)
        for said in ("-9999..32767", "-t BUDGET", "-s SCORE", "-j N", "-w WORKDIR",
                     "--checker PROGRAM", "--checker-style", "--json FILE", "--package ROOT",
                     "TESTS is", "Each SOLUTION", "Exit status: 0", "1 a submission", "2 a bad",
                     "130 stopped", "kit-judge(1)"):
            self.assertIn(said, result.stdout)
        self.assertNotIn("32768", result.stdout)
        # Every option and the positional arguments have their words: on the option's line
        # or the next.
        lines = result.stdout.splitlines() + [""]
        entries = [(line, lines[number + 1]) for number, line in enumerate(lines)
                   if line.startswith("  -") or line.startswith("  TESTS")]
        described = [line.split()[0] for line, after in entries
                     if "  " in line.strip() or after.startswith(" " * 8)]
        self.assertEqual([line.split()[0] for line, _ in entries], described)
        self.assertLessEqual({"-h,", "-t", "-s", "-j", "-w", "--checker", "--checker-style",
                              "--json", "--package", "TESTS"}, set(described))


class InternalErrorTest(FaultCase):
    def test_an_internal_error_is_one_line_and_a_saved_traceback(self) -> None:
        tests = self.one_test_folder()
        # A fault planted in the tool's Python: reading the tests' folder fails unexpectedly.
        plant = self.path("plant")
        write(os.path.join(plant, "sitecustomize.py"),
              "import os\nreal = os.scandir\n"
              "def scandir(path='.'):\n"
              "    if str(path).endswith('tests'):\n"
              "        raise RuntimeError('planted fault')\n"
              "    return real(path)\n"
              "os.scandir = scandir\n")
        result = self.kit_judge("-w", self.path("work"), tests, self.solution("right"),
                                env={"PYTHONPATH": plant})
        self.assertEqual(2, result.returncode, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(1, len(lines), result.stderr)
        prefix = "kit-judge: internal error: RuntimeError: planted fault (traceback in "
        self.assertTrue(lines[0].startswith(prefix) and lines[0].endswith(")"), lines[0])
        saved = lines[0][len(prefix):-1]
        self.assertTrue(saved.startswith(self.tmp), saved)
        with open(saved) as file:
            text = file.read()
        self.assertIn("Traceback", text)
        self.assertIn("RuntimeError: planted fault", text)


if __name__ == "__main__":
    unittest.main()
