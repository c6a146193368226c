# End-to-end tests of what a package or a solution names: links out of the package, file names
# that read as options, bytes that are no UTF-8, outputs that eat the tool's memory, the box's
# own processes and descriptors, the work folder's links, bounds of the options and what a
# killed session leaves. Each row is checked by its verdict, by what is left behind, and by the
# organiser's files, untouched.
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from typing import Any, Dict, List, Optional, Tuple

from kit_judge_test import (KIT_JUDGE, A, FS, TL, WA, Case, bwrap_works, end_process, write,
                             write_test)
from limits_test import CGROUP, NO_CGROUP, OL, HostileCase

MIB = 1 << 20
SUM = "#!/bin/sh\nread a b; echo $((a + b))\n"


def organisers_file(path: str, text: str) -> str:
    """A private file of the organiser's, outside any package, that must stay as it is."""
    write(path, text, 0o600)
    return path


class LinksOutTest(Case):
    """A link of a package that leads out of it is refused before anything runs; one inside is
    followed."""

    def test_links_out_of_the_package_are_refused_and_links_inside_followed(self) -> None:
        secret = organisers_file(self.path("private", "secret.txt"), "1 2\n")
        for kind, link in (("input", "data/secret/02.in"), ("answer", "data/secret/02.ans"),
                           ("solution", "submissions/accepted/stolen"),
                           ("folder's source", "submissions/accepted/folder/main.c")):
            with self.subTest(kind):
                root = self.path(f"package-{len(os.listdir(self.dir))}")
                write_test(os.path.join(root, "data", "secret"), "01", "1 2\n", "3\n")
                write_test(os.path.join(root, "data", "secret"), "02", "1 2\n", "3\n")
                write(os.path.join(root, "submissions", "accepted", "right"), SUM, 0o755)
                write(os.path.join(root, "submissions", "accepted", "folder", "add.c"),
                      "int add(int a, int b) { return a + b; }\n")
                path = os.path.join(root, link)
                if os.path.exists(path):
                    os.unlink(path)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                os.symlink(secret, path)
                result = self.kit_judge("--package", root, "-w", self.path("work"))
                self.assertEqual(2, result.returncode, result.stdout + result.stderr)
                self.assertIn(path, result.stderr)
                self.assertIn("leads out of", result.stderr)
                self.assertEqual(1, len(result.stderr.strip().splitlines()), result.stderr)
                self.assertNotIn("Judging", result.stdout)
        # Inside the package, a link is followed.
        root = self.path("inside")
        write_test(os.path.join(root, "data", "secret"), "01", "1 2\n", "3\n")
        os.symlink("01.in", os.path.join(root, "data", "secret", "02.in"))
        os.symlink("01.ans", os.path.join(root, "data", "secret", "02.ans"))
        write(os.path.join(root, "submissions", "accepted", "right"), SUM, 0o755)
        verdicts, _ = self.judged("--package", root)
        self.assertEqual({"secret/01": A, "secret/02": A},
                         {name: record["verdict"]
                          for name, record in verdicts["accepted/right"].items()})
        with open(secret) as file:
            self.assertEqual("1 2\n", file.read())
        self.assertEqual(0o600, os.stat(secret).st_mode & 0o777)


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class NamesAreDataTest(Case):
    """A file name is never an option of the compiler, and what a build leaves is never
    followed."""

    sandbox = True

    def test_names_that_read_as_options_and_a_built_link(self) -> None:
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        root = self.path("package")
        write_test(os.path.join(root, "data", "secret"), "1", "1 2\n", "3\n")
        # main() is in the file whose name reads as an option: built as a source, it is there.
        folder = os.path.join(root, "submissions", "accepted", "dash")
        write(os.path.join(folder, "-Bevil.c"),
              "#include <stdio.h>\nint add(int, int);\n"
              "int main(void) { int a, b; if (scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
              "  printf(\"%d\\n\", add(a, b)); return 0; }\n")
        write(os.path.join(folder, "main.c"), "int add(int a, int b) { return a + b; }\n")
        verdicts, _ = self.judged("--package", root)
        self.assertEqual(A, verdicts["accepted/dash"]["secret/1"]["verdict"])
        # A build that leaves a link to a folder where its program should be: a failed build,
        # never followed by the tool.
        source = self.solution("right.c", "int main(void) { return 0; }\n")
        linker = "sh -c 'ln -s /usr \"$3\"' sh"
        verdicts, result = self.judged(tests, source, env_cc=linker)
        self.assertEqual(FS, verdicts["right.c"]["1"]["verdict"], result.stdout + result.stderr)

    def judged(self, *args: str, status: int = 0, env_cc: Optional[str] = None,
               **kwargs: Any) -> Tuple[Dict[str, Dict[str, Any]],
                                       "subprocess.CompletedProcess[str]"]:
        return super().judged(*args, status=status, env={"CC": env_cc} if env_cc else {})


class AnyBytesTest(Case):
    """Names with bytes that are no UTF-8 and control characters: judged, and shown with one
    escape in the table, the page, the JSON and the CSV."""

    def test_names_of_any_bytes(self) -> None:
        tests = os.fsencode(self.path("tests"))
        os.makedirs(tests)
        for raw in (b"plain", b"bad\xff", b"line\nbreak"):
            with open(os.path.join(tests, raw + b".in"), "wb") as file:
                file.write(b"1 2\n")
            with open(os.path.join(tests, raw + b".ans"), "wb") as file:
                file.write(b"3\n")
        solutions = os.fsencode(self.path("solutions"))
        os.makedirs(solutions)
        solution = os.path.join(solutions, b"sum\xfe\\x41")
        with open(solution, "wb") as file:
            file.write(SUM.encode())
        os.chmod(solution, 0o755)
        work = self.path("work")
        json_file = self.path("all.json")
        result = subprocess.run(
            [os.fsencode(KIT_JUDGE), b"--no-sandbox", b"--json", os.fsencode(json_file), b"-w",
             os.fsencode(work), tests, solution], env=dict(os.environ, TMPDIR=self.tmp),
            capture_output=True, timeout=120)
        output = result.stdout.decode()  # Valid UTF-8, or this fails.
        self.assertEqual(0, result.returncode, output + result.stderr.decode(errors="replace"))
        names = ["bad\\xff", "line\\nbreak", "plain"]
        label = "sum\\xfe\\\\x41"
        for name in names:
            self.assertIn(f" {name} ", output)
        with open(json_file, "rb") as file:
            records = json.loads(file.read().decode())
        self.assertEqual([(label, name, A) for name in names],
                         [(record["solution"], record["name"], record["verdict"])
                          for record in records])
        session = os.path.join(os.fsencode(work), b"sum\xfe\\x41.session")
        with open(os.path.join(session, b"results.csv"), "rb") as file:
            rows = list(csv.reader(file.read().decode().splitlines()))
        self.assertEqual(names, [row[1] for row in rows[1:]])
        with open(os.path.join(work, "report.html"), "rb") as file:
            page = file.read().decode()
        for name in names + [label]:
            self.assertIn(name, page)
        self.assertNotIn("\n" + "break", page)


KIT_EXEC = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(KIT_JUDGE))),
                        "libexec", "kit-judge", "kit-exec")
# Prints the descriptors it holds but the one it lists them with, which is closed by then.
LIST_FDS = ("#!/usr/bin/python3\nimport os\nfds = os.listdir('/proc/self/fd')\n"
            "print(' '.join(sorted(fd for fd in fds if os.path.exists('/proc/self/fd/' + fd))),"
            " file=__import__('sys').stderr)\na, b = map(int, input().split()); print(a + b)\n")


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
@unittest.skipUnless(CGROUP, NO_CGROUP)
class KitExecTest(HostileCase):
    """The wrapper around each run: process 1 of the box, its limits, its descriptors."""

    def test_the_box_around_a_run(self) -> None:
        solutions = [
            self.named("fds", LIST_FDS),
            # Through process 1 of the box, at the run's own standard error and output.
            self.named("pid1", "#!/bin/sh\nhead -c 5M /dev/zero > /proc/1/fd/2\n"
                       "echo 99 > /proc/1/fd/1\nread a b; echo $((a + b))\n"),
            # 64 MiB of stack, within the memory limit.
            self.named("deep.c", "#include <stdio.h>\n"
                       "static int down(int n) { volatile char frame[1024]; frame[0] = (char)n;\n"
                       "  return n == 0 ? 0 : down(n - 1) + frame[0] - (char)n; }\n"
                       "int main(void) { int a, b; if (scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
                       "  printf(\"%d\\n\", a + b + down(65536)); return 0; }\n", 0o644),
            # Deaf to SIGXFSZ: its writes past the limit fail, and it goes on.
            self.named("flood.c", "#include <signal.h>\n#include <stdio.h>\n#include <string.h>\n"
                       "int main(void) { static char line[1 << 16]; signal(SIGXFSZ, SIG_IGN);\n"
                       "  memset(line, '7', sizeof line);\n"
                       "  for (int i = 0; i < 256; i++) fwrite(line, 1, sizeof line, stdout);\n"
                       "  return 0; }\n", 0o644),
            # One process spinning: SIGXCPU at the CPU limit.
            self.named("spin.c", "int main(void) { for (volatile unsigned long i = 0;; i++) {} }\n",
                       0o644),
        ]
        work = self.path("work")
        verdicts, _ = self.verdicts_of("-t", "20", "-m", "512", "--output-limit", "4M",
                                       "--cpu-limit", "1", "-w", work, self.tests, *solutions)
        self.assertEqual({"fds": A, "pid1": A, "deep.c": A, "flood.c": OL, "spin.c": TL},
                         {name: record["verdict"] for name, record in verdicts.items()})
        self.assertEqual(signal.SIGXCPU, verdicts["spin.c"]["signal"])
        runs = {name: os.path.join(work, f"{stem}-{self.marker}{suffix}.session", "runs", "1")
                for name, stem, suffix in (("fds", "fds", ""), ("pid1", "pid1", ""),
                                           ("flood.c", "flood", ".c"))}
        with open(os.path.join(runs["fds"], "stderr.txt")) as file:
            self.assertEqual("0 1 2\n", file.read())
        self.assertLess(os.path.getsize(os.path.join(runs["pid1"], "stderr.txt")), 4096)
        self.assertEqual(4 * MIB, verdicts["flood.c"]["output_bytes"])

    def test_a_failure_of_the_wrapper_is_a_judging_error(self) -> None:
        folder = tempfile.mkdtemp(dir=self.tmp)
        status = os.path.join(folder, "status")
        env = {"KIT_EXEC_STATUS": status, "KIT_EXEC_DIR": os.path.join(folder, "gone")}
        subprocess.run([KIT_EXEC, "/bin/true"], env=env, stderr=subprocess.DEVNULL, timeout=60)
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from kit_judge import entries, runs, layouts, solutions, verdicts
        entry = entries.Entry(solutions.Solution("/bin/true", "true"), folder)
        result = runs.ending(status, entry,
                             layouts.Test("1", "1.in", "1.ans", 1), 0)
        self.assertEqual((verdicts.Verdict.JUDGING_ERROR,
                          "kit-exec failed: chdir: No such file or directory"),
                         (result.verdict, result.detail))
        # The status file is never opened through a link.
        victim = organisers_file(os.path.join(folder, "victim"), "kept\n")
        os.symlink(victim, os.path.join(folder, "link"))
        env = {"KIT_EXEC_STATUS": os.path.join(folder, "link")}
        self.assertNotEqual(0, subprocess.run([KIT_EXEC, "/bin/true"], env=env,
                                              stderr=subprocess.DEVNULL, timeout=60).returncode)
        with open(victim) as file:
            self.assertEqual("kept\n", file.read())

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("setpriv") and shutil.which("prlimit"),
                         "needs root, setpriv and prlimit to judge as another user")
    def test_a_session_with_runs_not_judged_exits_2(self) -> None:
        # As a user (who gets no cgroup, so that rlimits stand in) whose hard limit of
        # processes is below --processes: kit-exec cannot give the run its limit. The user is
        # one of this test's own, for the limit counts every process of the user's, and other
        # tests run as nobody beside this one.
        user = str(1800000000 + os.getpid() % 100000)
        for top, folders, files in os.walk(self.dir):
            for name in folders + files:
                os.chmod(os.path.join(top, name), 0o777)
        os.chmod(self.dir, 0o777)
        right = self.named("right", SUM)
        result = self.kit_judge("--processes", "64", "--json", self.path("all.json"),
                                self.tests, right,
                                prefix=["prlimit", "--nproc=40:40", "setpriv",
                                        "--reuid", user, "--regid", user,
                                        "--clear-groups"])
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertIn("kit-exec failed: RLIMIT_NPROC: Operation not permitted", result.stdout)
        with open(self.path("all.json")) as file:
            self.assertEqual(["judging error"] * 2,
                             [record["verdict"] for record in json.load(file)])


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
@unittest.skipUnless(CGROUP, NO_CGROUP)
class CheckersOwnLimitsTest(HostileCase):
    """The checkers' work on an output, the tool's own token checker's too, within limits of
    their own: an output within the run's limits never fails its checker."""

    def test_an_output_within_the_run_s_limits_is_judged(self) -> None:
        token = self.named("token", "#!/bin/sh\nhead -c 60M /dev/zero | tr '\\0' 7\n")
        # Reads the whole output, as some checkers do, and finds it wrong.
        reader = self.named("reader", "#!/usr/bin/python3\nimport sys\n"
                            "data = open(sys.argv[2], 'rb').read()\n"
                            "sys.exit(0 if data.split() == [b'3'] else 1)\n")
        verdicts, _ = self.verdicts_of("-m", "64", "--checker", reader, self.tests, token)
        self.assertEqual(WA, verdicts["token"]["verdict"])
        # A validator that fills its feedback folder: that stays in the box's memory.
        filler = self.named("filler", "#!/bin/sh\ncmp -s - \"$2\" && exit 42\n"
                            "for i in $(seq 40); do\n"
                            "  head -c 8M /dev/zero > \"$3/f$i\" || exit 9\ndone\n"
                            "echo wrong > \"$3/judgemessage.txt\"; exit 43\n")
        work = self.path("work")
        verdicts, _ = self.verdicts_of("--checker", filler, "--checker-style", "kattis",
                                       "-w", work, self.tests, token)
        self.assertEqual(WA, verdicts["token"]["verdict"])
        feedback = os.path.join(work, f"token-{self.marker}.session", "runs", "1", "feedback")
        self.assertLess(sum(os.path.getsize(os.path.join(feedback, name))
                            for name in os.listdir(feedback)), MIB)
        with open(os.path.join(feedback, "judgemessage.txt")) as file:
            self.assertEqual("wrong\n", file.read())

    def test_the_token_checker_reads_a_long_output_in_constant_memory(self) -> None:
        root = self.path("package")
        write_test(os.path.join(root, "data", "secret"), "1", "1 2\n", "3.0\n")
        write(os.path.join(root, "problem.yaml"), "validator_flags: float_tolerance 1e-6\n")
        write(os.path.join(root, "submissions", "wrong_answer", f"long-{self.marker}"),
              "#!/bin/sh\nhead -c 63M /dev/zero | tr '\\0' 3\n", 0o755)
        write(os.path.join(root, "submissions", "accepted", f"right-{self.marker}"),
              "#!/bin/sh\nread a b; echo $((a + b)).0000001\n", 0o755)
        judge = subprocess.Popen([KIT_JUDGE, "-t", "10", "-j", "2", "--package", root],
                                 env=dict(os.environ, TMPDIR=self.tmp), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        self.addCleanup(end_process, judge)
        assert judge.stdout is not None  # A pipe.
        output = judge.stdout.read()
        _, status, usage = os.wait4(judge.pid, 0)
        judge.returncode = os.waitstatus_to_exitcode(status)
        judge.stdout.close()
        self.assertEqual(0, judge.returncode, output)
        self.assertIn("Expected wrong_answer: agrees", output)
        self.assertIn("Expected accepted: agrees", output)
        # The kit-judge process, and the largest of what it started (Tiklim, a solution's tr).
        self.assertLess(usage.ru_maxrss * 1024, 100 * MIB)


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class WorkFolderTest(Case):
    """The work folder holds what an organiser reads: links to the inputs, the first part of
    each output with its full size, and nothing in it is followed as a link."""

    sandbox = True

    def test_inputs_linked_outputs_cut_and_no_link_followed(self) -> None:
        tests = self.path("tests")
        lines = 1536 * 1024  # 3 MiB of "1\n": judged whole, kept in part.
        write_test(tests, "1", "1 2\n", "1\n" * lines)
        given = os.path.join(tests, "1.in")
        echo = self.solution("echo", f"#!/bin/sh\necho 0 >> /proc/self/fd/0\n"
                             f"yes 1 | head -n {lines}\n")
        work = self.path("work")
        os.makedirs(work)
        lock, page = (organisers_file(self.path("private", name), "kept\n")
                      for name in ("lock", "page"))
        os.symlink(lock, os.path.join(work, ".kit-judge.lock"))
        result = self.kit_judge("-w", work, tests, echo)
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertIn("a link, not the work folder's lock file", result.stderr)
        os.unlink(os.path.join(work, ".kit-judge.lock"))
        os.symlink(page, os.path.join(work, "report.html"))
        verdicts, _ = self.judged("-w", work, tests, echo)
        record = verdicts["echo"]["1"]
        self.assertEqual((A, 2 * lines), (record["verdict"], record["output_bytes"]))
        run = os.path.join(work, "echo.session", "runs", "1")
        self.assertEqual(MIB, os.path.getsize(os.path.join(run, "output.txt")))
        self.assertEqual(os.path.realpath(given), os.readlink(os.path.join(run, "input.txt")))
        with open(given) as file:
            self.assertEqual("1 2\n", file.read())
        for victim in (lock, page):
            with open(victim) as file:
                self.assertEqual("kept\n", file.read())
        self.assertFalse(os.path.islink(os.path.join(work, "report.html")))
        verdicts, _ = self.judged("--keep-output", "all", "-w", work, tests, echo)
        self.assertEqual(2 * lines, os.path.getsize(os.path.join(run, "output.txt")))


class BoundsTest(Case):
    """Sizes and times past any machine's, and the variables kit-judge sets itself or the
    loader reads, are refused in one line before anything runs; the loader's never reach a
    process of the session."""

    def test_refused_before_anything_runs(self) -> None:
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        right = self.solution("right")
        root = self.path("package")
        write_test(os.path.join(root, "data", "secret"), "1", "1 2\n", "3\n")
        write(os.path.join(root, "submissions", "accepted", "right"), SUM, 0o755)
        rows = [  # Arguments, the problem.yaml, and what the one line says.
            (["--output-limit", "99999999999999999999G", tests, right], None,
             "99999999999999999999G: past the largest size kit-judge takes (1T)"),
            (["-m", "1025G", tests, right], None, "1025G: past the largest size"),
            (["--cpu-limit", "86401", tests, right], None, "86401: not a number of seconds"),
            (["--env", "HOME", tests, right], None, "HOME: kit-judge sets it itself"),
            (["--env", "KIT_EXEC_SANDBOX", tests, right], None, "KIT_EXEC_SANDBOX: kit-judge"),
            (["--env", "LD_PRELOAD", tests, right], None, "LD_PRELOAD: a variable of the dynamic"),
            (["--env", "GCONV_PATH", tests, right], None, "GCONV_PATH: a variable of the dynamic"),
            (["--package", root], "limits:\n  output: 1e30\n", "past the largest limit"),
            (["--package", root], "problem_format_version: 2023-07\nlimits:\n"
             "  time_limit: 1000000\n", "1e+06 s is past the longest budget, 1800 s"),
        ]
        for args, yaml, said in rows:
            with self.subTest(said):
                if yaml is not None:
                    write(os.path.join(root, "problem.yaml"), yaml)
                result = self.kit_judge(*args)
                self.assertEqual(2, result.returncode, result.stdout + result.stderr)
                self.assertEqual("", result.stdout)
                self.assertIn(said, result.stderr)
                self.assertEqual(1, len(result.stderr.strip().splitlines()), result.stderr)

    def test_the_loader_s_variables_reach_no_process(self) -> None:
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        env_dump = self.solution("env", "#!/usr/bin/python3\nimport os, sys\n"
                                 "print(sorted(os.environ), file=sys.stderr)\nprint(3)\n")
        work = self.path("work")
        missing = self.path("nowhere", "hostile-preload.so")
        result = self.kit_judge("-w", work, tests, env_dump, self.solution("right.py"),
                                env={"LD_PRELOAD": missing, "GCONV_PATH": "/nowhere"})
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        for top, _, files in os.walk(work):
            for name in files:
                path = os.path.join(top, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as file:
                    text = file.read()
                self.assertFalse(b"hostile-preload" in text or b"GCONV_PATH" in text, path)


class LeftBehindTest(Case):
    """A session killed by any signal leaves nothing that the next one does not remove; a
    table's reader that goes away is a stop."""

    def left(self) -> List[str]:
        return sorted(name for name in os.listdir(self.tmp) if name.startswith("kit-judge-"))

    def test_killed_and_cut_off_sessions(self) -> None:
        tests = self.path("tests")
        for number in range(1, 4):
            write_test(tests, str(number), "1 2\n", "3\n")
        slow = self.solution("slow", "#!/bin/sh\nread a b; sleep 1; echo $((a + b))\n")
        env = dict(os.environ, TMPDIR=self.tmp)
        # The table's reader reads its first line, and goes.
        piped = subprocess.run(
            ["bash", "-c", '"$0" --no-sandbox -j 1 -t 10 --json "$1" "$2" "$3" | head -1; '
             'exit "${PIPESTATUS[0]}"', KIT_JUDGE, self.path("cut.json"), tests, slow],
            env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(130, piped.returncode, piped.stderr)
        self.assertNotIn("internal error", piped.stderr)
        self.assertNotIn("Traceback", piped.stderr)
        self.assertEqual([], self.left())
        with open(self.path("cut.json")) as file:
            self.assertLessEqual(len(json.load(file)), 3)  # What was judged, whole.
        for number in (signal.SIGKILL, signal.SIGSEGV):
            judge = subprocess.Popen([KIT_JUDGE, "--no-sandbox", "-t", "10", tests, slow],
                                     env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(end_process, judge)
            assert judge.stdout is not None  # A pipe.
            self.assertEqual("Judging", judge.stdout.read(7))  # Its folders are made by then.
            self.assertEqual(2, len(self.left()), self.left())
            judge.send_signal(number)
            judge.wait()
            judge.stdout.close()
            self.assertEqual(2, len(self.left()))
            self.judged(tests, self.solution("right"))
            self.assertEqual([], self.left(), number)


if __name__ == "__main__":
    unittest.main()
