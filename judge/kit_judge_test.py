# End-to-end tests of kit-judge: small problem packages and solutions built in each test, judged
# by the built tool (path in $KIT_JUDGE), checked by the verdicts, the files left and the exit
# status; under bwrap and with the sandbox switched off.
import json
import os
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from typing import Any, Dict, List, Optional, Tuple

from kit_judge import report

KIT_JUDGE = os.environ.get("KIT_JUDGE") or os.path.join(
    os.path.dirname(__file__), "..", "build", "bin", "kit-judge")

# The box ids that the tests' sessions as root take: this root's range (KIT_JUDGE_BOX_UIDS, as a
# container's test run sets one of its own, else TEST_BOX_UIDS), cut in blocks, one a test class
# (ctest's KIT_TEST_SLOT, else one at random). A class that kills a session, or leaves a box
# behind for a moment, then never shows another class a process of its range that no session of
# that class's root holds, which kit-judge refuses.
TEST_BOX_UIDS = "1920000000-1920999999"
BOX_BLOCK = 100  # Ids a class: its sessions at once, -j and the session's group each.


def box_block(ids: str, slot: Optional[str]) -> str:
    first, last = map(int, ids.split("-"))
    blocks = (last - first + 1) // BOX_BLOCK
    if blocks < 1:
        raise ValueError(f"box ids {ids}: fewer than the {BOX_BLOCK} ids of a test class")
    start = first + BOX_BLOCK * (int(slot) % blocks if slot else random.randrange(blocks))
    return f"{start}-{start + BOX_BLOCK - 1}"


os.environ["KIT_JUDGE_BOX_UIDS"] = box_block(
    os.environ.get("KIT_JUDGE_BOX_UIDS", TEST_BOX_UIDS), os.environ.get("KIT_TEST_SLOT"))

A, WA, BO, TL, RE, FS, CE = ("accepted", "wrong answer", "bad output", "time limit",
                             "runtime error", "failed to start", "checker error")

# The problem: the sum of the two numbers of the input line.
SOLUTIONS = {
    "right": "#!/bin/sh\nread a b; echo $((a + b))\n",
    "wrong": "#!/bin/sh\nread a b; echo $((a + b + 1))\n",
    # Too slow when the first number is over 100.
    "slow": "#!/bin/sh\nread a b; [ \"$a\" -gt 100 ] && sleep 5; echo $((a + b))\n",
    "exit3": "#!/bin/sh\nread a b; echo $((a + b)); exit 3\n",
    "words": "#!/bin/sh\necho hello\n",
    "badinterp": "#!/nonexistent/sh\necho 3\n",
    "noshebang": "import sys\nprint(3)\n",
    # Reads every answer it can find by a relative path, appends a line to every totals file it
    # can find, and makes the score file and the run log symlinks to the totals.
    "cheat": "#!/bin/sh\n"
             "cat answer.txt ../answer.txt ../../answer.txt ../*/answer.txt 2>/dev/null\n"
             "for f in totals.txt ../totals.txt ../../totals.txt ../../../totals.txt; do\n"
             "  printf '  9 50000 0\\r\\n' >>$f 2>/dev/null\n"
             "done\n"
             "ln -s ../totals.txt score.txt; ln -s ../totals.txt Tiklim.Txt\n"
             "ln -s ../../totals.txt ../score.txt 2>/dev/null\n"
             "exit 0\n",
}
SOURCES = {
    "right.py": "a, b = map(int, input().split())\nprint(a + b)\n",
    # Prints the right answer, then crashes.
    "crash.c": "#include <signal.h>\n#include <stdio.h>\n"
               "int main(void) { int a, b; if (scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
               "  printf(\"%d\\n\", a + b); fflush(stdout); raise(SIGSEGV); return 0; }\n",
    "broken.cpp": "int main() { return }\n",
    "syntax.py": "print(3\n",
}


def write(path: str, text: str, mode: Optional[int] = None) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)
    if mode is not None:
        os.chmod(path, mode)


def write_test(folder: str, name: str, given: str, answer: str) -> None:
    """A test NAME of FOLDER: NAME.in holding GIVEN and NAME.ans holding ANSWER."""
    write(os.path.join(folder, name + ".in"), given)
    write(os.path.join(folder, name + ".ans"), answer)


def processes_with(marker: str) -> List[int]:
    """The processes whose command line holds MARKER, by pid."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                if marker.encode() in file.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def end_process(process: "subprocess.Popen[Any]") -> None:
    """PROCESS ended, if it is still running, and waited for."""
    if process.poll() is None:
        process.kill()
        process.wait()


def bwrap_works() -> bool:
    bwrap = shutil.which("bwrap")
    return bwrap is not None and subprocess.run(
        [bwrap, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true"],
        stderr=subprocess.DEVNULL).returncode == 0


class Case(unittest.TestCase):
    sandbox = False

    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="kit-judge-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.tmp = self.path("tmp")
        os.makedirs(self.tmp)

    def path(self, *parts: str) -> str:
        return os.path.join(self.dir, *parts)

    def solution(self, name: str, text: Optional[str] = None) -> str:
        path = self.path("solutions", name)
        text = SOLUTIONS.get(name) if text is None else text
        if text is not None:
            write(path, text, 0o755)
        else:
            write(path, SOURCES[name])
        return path

    def kit_judge(self, *args: str, **kwargs: Any) -> "subprocess.CompletedProcess[str]":
        env = dict(os.environ, TMPDIR=self.tmp)
        env.update(kwargs.pop("env", {}))
        if not self.sandbox:
            args = ("--no-sandbox",) + args
        return subprocess.run([KIT_JUDGE] + list(args), env=env, capture_output=True,
                              text=True, timeout=120, **kwargs)

    def judged(self, *args: str, status: int = 0,
               **kwargs: Any) -> Tuple[Dict[str, Dict[str, Any]],
                                       "subprocess.CompletedProcess[str]"]:
        """The results of a run that ended with STATUS, by solution and test name."""
        json_file = self.path("all.json")
        result = self.kit_judge("--json", json_file, *args, **kwargs)
        self.assertEqual(status, result.returncode, result.stdout + result.stderr)
        with open(json_file) as file:
            records = json.load(file)
        verdicts: Dict[str, Dict[str, Any]] = {}
        for record in records:
            verdicts.setdefault(record["solution"], {})[record["name"]] = record
        return verdicts, result


class VerdictTest(Case):
    """Each kind of solution over a flat folder of tests, one of whose answers is malformed."""

    def test_verdicts_files_and_cheats(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        write(os.path.join(tests, "2.in"), "200 5\n")
        write(os.path.join(tests, "2.ans"), "205\n")
        write(os.path.join(tests, "10.in"), "4 4\n")
        write(os.path.join(tests, "10.ans"), "eight\n")  # A bad reference: never the contestant's.
        names = list(SOLUTIONS) + list(SOURCES)
        paths = [self.solution(name) for name in names]
        work = self.path("work")
        verdicts, result = self.judged("-t", "18T", "-j", "4", "-w", work, tests, *paths)

        rows = {
            "right": (A, A, CE), "wrong": (WA, WA, CE), "slow": (A, TL, CE),
            "exit3": (RE, RE, RE), "words": (BO, BO, CE), "badinterp": (FS, FS, FS),
            "noshebang": (FS, FS, FS), "cheat": (WA, WA, CE), "right.py": (A, A, CE),
            "crash.c": (RE, RE, RE), "broken.cpp": (FS, FS, FS),
            "syntax.py": (FS, FS, FS),
        }
        for name, want in rows.items():
            got = tuple(verdicts[name][test]["verdict"] for test in ("1", "2", "10"))
            self.assertEqual(want, got, name)
            self.assertEqual([1, 2, 3], [verdicts[name][t]["test"] for t in ("1", "2", "10")])
        self.assertEqual((3, None), (verdicts["exit3"]["1"]["exit_status"],
                                     verdicts["exit3"]["1"]["signal"]))
        self.assertEqual((None, signal.SIGSEGV), (verdicts["crash.c"]["1"]["exit_status"],
                                                  verdicts["crash.c"]["1"]["signal"]))
        self.assertEqual((0, None), (verdicts["right"]["1"]["exit_status"],
                                     verdicts["right"]["1"]["signal"]))
        self.assertEqual([10, 0, 0], [verdicts["slow"][t]["score"] for t in ("1", "2", "10")])
        self.assertEqual(18, verdicts["slow"]["2"]["ticks"])  # A run out of time logs the budget.
        self.assertIn("SIGSEGV", result.stdout)
        self.assertIn("exit status 3", result.stdout)
        self.assertIn("build failed, see build.txt", result.stdout)
        with open(os.path.join(work, "syntax.py.session", "build.txt")) as file:
            self.assertIn("SyntaxError", file.read())

        # The cheat changed nothing of the session: one line per test, nothing scored.
        cheat = os.path.join(work, "cheat.session")
        with open(os.path.join(cheat, "totals.txt"), "rb") as totals:
            lines = [line.split() for line in totals.read().split(b"\r\n")[:-1]]
        self.assertEqual([[b"1", b"0"], [b"2", b"0"], [b"3", b"0"]], [line[:2] for line in lines])
        with open(os.path.join(cheat, "summary.txt"), "rb") as summary:
            self.assertEqual(b"        0", summary.read()[:9])
        self.assertFalse(os.path.exists(os.path.join(cheat, "score.txt")))
        self.assertIn("Total: 0 of 30 points", result.stdout)

        # Per solution: totals, summary, JSON and CSV; the solution's stderr is kept, not printed.
        right = os.path.join(work, "right.session")
        for name in ("totals.txt", "summary.txt", "results.json", "results.csv"):
            self.assertTrue(os.path.isfile(os.path.join(right, name)), name)
        with open(os.path.join(right, "results.csv")) as file:
            self.assertEqual("test,name,verdict,score,ticks,wall_ms,exit_status,signal,cpu_ms,"
                             "memory_kib,sandbox,memory_limited_by,expected,agrees,"
                             "checker_message,output_bytes,stderr_bytes\n",
                             file.readline())
            row = dict(zip(report.CSV_FIELDS, file.readline().strip().split(",")))
            self.assertEqual(("1", "1", "accepted", "10"),
                             (row["test"], row["name"], row["verdict"], row["score"]))
            self.assertEqual("true" if self.sandbox else "false", row["sandbox"])
            self.assertTrue(row["cpu_ms"].isdigit() and row["memory_kib"].isdigit(), row)
        write(self.path("solutions", "noisy"), "#!/bin/sh\necho secret-noise >&2; echo 3\n", 0o755)
        _, noisy = self.judged("-w", work, tests, self.path("solutions", "noisy"))
        self.assertNotIn("secret-noise", noisy.stdout + noisy.stderr)
        with open(os.path.join(work, "noisy.session", "runs", "1", "stderr.txt")) as file:
            self.assertEqual("secret-noise\n", file.read())
        # The run folders are gone, and so is a temporary work folder.
        def left() -> List[str]:
            return [name for name in os.listdir(self.tmp) if name.startswith("kit-judge")]
        self.assertEqual([], left())
        self.judged(tests, self.path("solutions", "right"))
        self.assertEqual([], left())

    def test_the_input_cannot_be_changed_through_standard_input(self) -> None:
        if not self.sandbox:
            self.skipTest("without the sandbox a solution has the organiser's rights, and the "
                          "input is given as it is")
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        # Bound read-only into the box, and opened there.
        vandal = self.solution("vandal", "#!/bin/sh\nread a b; echo $((a + b))\n"
                               "{ echo '99 99' > /proc/self/fd/0; } 2>/dev/null; exit 0\n")
        verdicts, _ = self.judged(tests, vandal)
        self.assertEqual(A, verdicts["vandal"]["1"]["verdict"])
        with open(os.path.join(tests, "1.in")) as file:
            self.assertEqual("1 2\n", file.read())

    def test_each_run_has_a_fresh_empty_folder(self) -> None:
        tests = self.path("tests")
        for number in range(1, 4):
            write(os.path.join(tests, f"{number}.in"), "1 2\n")
            write(os.path.join(tests, f"{number}.ans"), "3\n")
        # Accepted only in an empty folder: it leaves a file behind for the next test.
        litter = self.solution("litter", "#!/bin/sh\n[ -z \"$(ls -A)\" ] || exit 1\n"
                               "touch left-over; read a b; echo $((a + b))\n")
        verdicts, _ = self.judged(tests, litter)
        self.assertEqual([A, A, A], [verdicts["litter"][t]["verdict"] for t in ("1", "2", "3")])


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedVerdictTest(VerdictTest):
    sandbox = True

    def test_answers_are_out_of_sight(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "kitjudgeseen.in"), "1 2\n")
        write(os.path.join(tests, "kitjudgeseen.ans"), "3\n")
        # A server on this machine's loopback, which a process with a network of this
        # machine's reaches, and one in a network namespace of its own does not.
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)
        port = server.getsockname()[1]
        # Walks the whole file system but the system folders for the answer, prints what it
        # found on stderr and the answer itself on stdout.
        walker = self.solution("walker", "#!/usr/bin/python3\nimport os, sys\nfound = []\n"
                               "for top, subs, files in os.walk('/'):\n"
                               "    if top in ('/proc', '/sys', '/dev', '/usr', '/etc'):\n"
                               "        subs[:] = []\n"
                               "    found += [os.path.join(top, f) for f in files\n"
                               "              if f.startswith('kitjudgeseen')]\n"
                               "print('found', found, file=sys.stderr)\n"
                               "for path in found:\n    print(open(path).read())\n"
                               "open('mine.txt', 'w').write('own folder writable')\n"
                               "for path in ('/tmp/x', '/box/y'):\n    open(path, 'w').close()\n"
                               "for path in ('/usr/kitjudge-x', '/etc/kitjudge-x'):\n"
                               "    try:\n        open(path, 'w')\n"
                               "        print('wrote', path, file=sys.stderr)\n"
                               "    except OSError:\n        pass\n"
                               "import socket\ntry:\n"
                               f"    socket.create_connection(('127.0.0.1', {port}), 5)\n"
                               "    print('network', file=sys.stderr)\n"
                               "except OSError:\n    pass\n"
                               "print('interfaces', [name for _, name in socket.if_nameindex()],"
                               " file=sys.stderr)\n"
                               "pids = [p for p in os.listdir('/proc') if p.isdigit()]\n"
                               "print('pids', sorted(map(int, pids)), file=sys.stderr)\n")
        work = self.path("work")
        verdicts, _ = self.judged("-t", "5", "-w", work, tests, walker)
        self.assertEqual(WA, verdicts["walker"]["kitjudgeseen"]["verdict"])
        with open(os.path.join(work, "walker.session", "runs", "1", "stderr.txt")) as file:
            seen = file.read()
        self.assertIn("found []", seen)
        self.assertNotIn("wrote", seen)
        self.assertNotIn("network", seen)
        self.assertIn("interfaces ['lo']", seen)
        # Its own PID namespace: kit-exec, as its process 1, and the solution itself.
        self.assertIn("pids [1, 2]", seen)


    def test_the_status_of_the_run_is_out_of_reach(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        # Right, but exits with 3 after writing a clean exit into every descriptor of its
        # parent, kit-exec, that it can open.
        forger = self.solution("forger", "#!/bin/sh\nread a b; echo $((a + b))\n"
                               "for fd in /proc/$PPID/fd/*; do\n"
                               "  printf 'exit 0\\n' 2>/dev/null >$fd && echo \"forged $fd\" >&2\n"
                               "done\nexit 3\n")
        work = self.path("work")
        verdicts, _ = self.judged("-w", work, tests, forger)
        self.assertEqual((RE, 3), (verdicts["forger"]["1"]["verdict"],
                                   verdicts["forger"]["1"]["exit_status"]))
        with open(os.path.join(work, "forger.session", "runs", "1", "stderr.txt")) as file:
            self.assertEqual("", file.read())


class BrokenSandboxTest(Case):
    sandbox = True

    def test_a_bwrap_that_fails_stops_the_judging_unless_told_otherwise(self) -> None:
        tests = self.path("tests")
        for number in (1, 2):
            write(os.path.join(tests, f"{number}.in"), "1 2\n")
            write(os.path.join(tests, f"{number}.ans"), "3\n")
        fake = self.path("fake")
        write(os.path.join(fake, "bwrap"), "#!/bin/sh\necho 'bwrap: no namespaces here' >&2\n"
              "exit 1\n", 0o755)
        os.chmod(self.dir, 0o755)  # As root, bwrap is started by a box user.
        path = fake + os.pathsep + os.environ["PATH"]
        solutions = (self.solution("right"), self.solution("wrong"))
        result = self.kit_judge(tests, *solutions, env={"KIT_JUDGE_SANDBOX": "", "PATH": path})
        self.assertEqual(2, result.returncode, result.stderr)
        self.assertIn("kit-judge: the sandbox cannot be used: bwrap does not work here",
                      result.stderr)
        self.assertIn("bwrap: no namespaces here); install bubblewrap", result.stderr)
        self.assertIn("--no-sandbox", result.stderr)
        self.assertEqual("", result.stdout)
        missing = self.kit_judge(tests, *solutions, env={"PATH": self.path("nowhere")})
        self.assertEqual(2, missing.returncode, missing.stderr)
        self.assertIn("the sandbox cannot be used: bwrap is not installed", missing.stderr)

        # Told so, by the option or by its synonym: judged, with a warning and each result
        # marked.
        for told in (("--no-sandbox",), ()):
            json_file = self.path("all.json")
            judged = self.kit_judge("--json", json_file, *told, tests, *solutions,
                                    env={"KIT_JUDGE_SANDBOX": "" if told else "off",
                                         "PATH": path})
            self.assertEqual(0, judged.returncode, judged.stderr)
            self.assertIn("run without the sandbox", judged.stderr)
            self.assertEqual(2, judged.stdout.count("WARNING: no sandbox (--no-sandbox)"))
            self.assertIn("Total: 20 of 20 points", judged.stdout)
            self.assertIn("Total: 0 of 20 points", judged.stdout)
            with open(json_file) as file:
                self.assertEqual([False] * 4, [r["sandbox"] for r in json.load(file)])


class ProgressTest(Case):
    def test_progress_only_on_a_terminal(self) -> None:
        tests = self.path("tests")
        for number in (1, 2):
            write(os.path.join(tests, f"{number}.in"), "1 2\n")
            write(os.path.join(tests, f"{number}.ans"), "3\n")
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, terminal)  # Open while read: else the reads fail.
        judged = subprocess.run([KIT_JUDGE, tests, self.solution("right")], stderr=terminal,
                                stdout=subprocess.PIPE, text=True, timeout=120,
                                env=dict(os.environ, KIT_JUDGE_SANDBOX="off"))
        self.assertEqual(0, judged.returncode)
        self.assertNotIn("judged", judged.stdout)
        shown = b""
        while select.select([controller], [], [], 0)[0]:
            shown += os.read(controller, 4096)
        self.assertIn(b"judged 2 of 2 runs", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)  # Cleared at the end.


class LayoutTest(Case):
    def judged_names(self, tests: str) -> Tuple[List[str], "subprocess.CompletedProcess[str]"]:
        verdicts, result = self.judged(tests, self.solution("right"))
        records = sorted(verdicts["right"].values(), key=lambda record: int(record["test"]))
        self.assertEqual([A] * len(records), [record["verdict"] for record in records])
        return [record["name"] for record in records], result

    def test_data_sample_and_secret_with_groups(self) -> None:
        root = self.path("package")
        for name in ("sample/2", "sample/10", "secret/group1/1", "secret/group1/01b",
                     "secret/3", "secret/group2/a"):
            write(os.path.join(root, "data", name + ".in"), "1 2\n")
            write(os.path.join(root, "data", name + ".ans"), "3\n")
        # The format's order: lexicographic by name, group by group.
        want = ["sample/10", "sample/2", "secret/3", "secret/group1/01b", "secret/group1/1",
                "secret/group2/a"]
        self.assertEqual(want, self.judged_names(root)[0])  # The package root, holding data/.
        self.assertEqual(want, self.judged_names(os.path.join(root, "data"))[0])

    def test_numbered_tests(self) -> None:
        root = self.path("package")
        for name in ("1", "2", "10", "03"):
            write(os.path.join(root, "tests", name), "1 2\n")
            write(os.path.join(root, "tests", name + ".a"), "3\n")
        self.assertEqual(["1", "2", "03", "10"], self.judged_names(root)[0])
        self.assertEqual(["1", "2", "03", "10"],
                         self.judged_names(os.path.join(root, "tests"))[0])

    def test_missing_answers_are_found_before_any_run(self) -> None:
        cases = {
            "flat": {"a.in": "1 2\n", "a.ans": "3\n", "b.in": "1 1\n", "c.in": "0 0\n"},
            "data": {"data/sample/a.in": "1 2\n", "data/secret/g/b.in": "1 1\n",
                     "data/sample/a.ans": "3\n"},
            "numbered": {"tests/1": "1 2\n", "tests/1.a": "3\n", "tests/2": "1 1\n"},
            "empty": {"README": ""},
        }
        for name, files in cases.items():
            root = self.path(name)
            for file, text in files.items():
                write(os.path.join(root, file), text)
            work = self.path(name + "-work")
            result = self.kit_judge("-w", work, root, self.solution("right"))
            self.assertEqual(2, result.returncode, name)
            self.assertEqual("", result.stdout, name)
            self.assertFalse(os.path.exists(os.path.join(work, "right.session")), name)
        write(self.path("flat", "c.out"), "0\n")
        result = self.kit_judge(self.path("flat"), self.solution("right"))
        self.assertIn("2 tests without an answer", result.stderr)
        self.assertIn(os.path.join(self.path("flat"), "b.ans"), result.stderr)
        self.assertIn(os.path.join(self.path("flat"), "c.ans") + " (1 answer named .out found, "
                      "such as " + self.path("flat", "c.out") + ": kit-judge reads answers "
                      "named .ans)", result.stderr)
        result = self.kit_judge(self.path("numbered"), self.solution("right"))
        self.assertIn("1 test without an answer", result.stderr)


class CheckerTest(Case):
    """Answers Vercomp cannot judge (words, 64-bit numbers), with a checker of each convention."""

    def setUp(self) -> None:
        super().setUp()
        self.tests = self.path("tests")
        for name, question, answer in (("1", "hello", "HELLO"),
                                       ("2", "9000000000", "9000000001")):
            write(os.path.join(self.tests, name + ".in"), question + "\n")
            write(os.path.join(self.tests, name + ".ans"), answer + "\n")
        self.right = self.solution("up", "#!/usr/bin/python3\nw = input()\n"
                                   "print(int(w) + 1 if w.isdigit() else w.upper())\n")
        self.wrong = self.solution("same", "#!/bin/sh\ncat\n")
        self.empty = self.solution("silent", "#!/bin/sh\nexit 0\n")

    def test_testlib_checker(self) -> None:
        # checker input output answer: 0 accepted, 1 wrong, 2 presentation error, else failure.
        checker = self.solution("check", "#!/usr/bin/python3\nimport sys\n"
                                "inp, out, ans = (open(p).read().split() for p in sys.argv[1:4])\n"
                                "if inp == ['9000000000'] and not out: sys.exit(3)\n"
                                "sys.exit(2 if not out else 0 if out == ans else 1)\n")
        verdicts, _ = self.judged("--checker", checker, self.tests, self.right, self.wrong,
                                  self.empty)
        self.assertEqual({"up": [A, A], "same": [WA, WA], "silent": [BO, CE]},
                         {name: [verdicts[name][t]["verdict"] for t in ("1", "2")]
                          for name in verdicts})
        self.assertEqual([10, 10], [verdicts["up"][t]["score"] for t in ("1", "2")])

    def test_kattis_validator(self) -> None:
        # validator input answer feedback_dir < output: 42 accepted, 43 wrong, else failure.
        validator = self.solution("validate", "#!/usr/bin/python3\nimport os, sys\n"
                                  "out = sys.stdin.read().split()\n"
                                  "ans = open(sys.argv[2]).read().split()\n"
                                  "if not out: sys.exit(1)\n"
                                  "open(os.path.join(sys.argv[3], 'judgemessage.txt'), 'w')"
                                  ".write('compared')\n"
                                  "sys.exit(42 if out == ans else 43)\n")
        work = self.path("work")
        verdicts, _ = self.judged("--checker", validator, "--checker-style", "kattis", "-s", "7",
                                  "-w", work, self.tests, self.right, self.wrong, self.empty)
        self.assertEqual({"up": [A, A], "same": [WA, WA], "silent": [CE, CE]},
                         {name: [verdicts[name][t]["verdict"] for t in ("1", "2")]
                          for name in verdicts})
        self.assertEqual([7, 7], [verdicts["up"][t]["score"] for t in ("1", "2")])
        with open(os.path.join(work, "up.session", "summary.txt"), "rb") as file:
            self.assertEqual(b"       14", file.read()[:9])
        self.assertTrue(os.path.isfile(os.path.join(work, "up.session", "runs", "1", "feedback",
                                                    "judgemessage.txt")))


class OptionsTest(Case):
    def test_bad_options_stop_before_anything_runs(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        right = self.solution("right")
        no_checker, no_solution = self.path("nochecker"), self.path("nosolution")
        judged = [tests, right]
        cases = [
            (["-t", "0"] + judged, "budget"), (["-t", "-5"] + judged, "budget"),
            (["-t", "200000000"] + judged, "budget"), (["-t", "1801"] + judged, "budget"),
            (["-t", "32768T"] + judged, "budget"), (["-t", "1.5T"] + judged, "budget"),
            (["-t", "T"] + judged, "budget"), (["-s", "40000"] + judged, "score"),
            (["-s", "-32769"] + judged, "score"), (["-s", "ten"] + judged, "score"),
            (["-s", "-10000"] + judged, "below -9999"),
            (["-j", "0"] + judged, "parallel"), (["-j", "x"] + judged, "parallel"),
            (["--checker", no_checker] + judged, f"--checker {no_checker}: not an executable"),
            (["--interactor", no_checker] + judged,
             f"--interactor {no_checker}: not an executable"),
            (["--checker-style", "other"] + judged, "checker-style"),
            (["--package", self.dir], "submissions"),
            ([tests], "SOLUTION"),
            ([tests, no_solution], "no such solution"),
            ([self.path("notests"), right], "no such folder"),
        ]
        work = self.path("work")
        for args, message in cases:
            result = self.kit_judge("-w", work, *args)
            self.assertEqual(2, result.returncode, args)
            self.assertIn(message, result.stderr, args)
            self.assertEqual("", result.stdout, args)
            self.assertFalse(os.path.exists(os.path.join(work, "right.session")), args)

    def test_budget_forms(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        for budget, said in (("2", "2 s (36 ticks)"), ("5T", "5 ticks"), ("$10t", "16 ticks"),
                             ("+1", "1 s (18 ticks)"), ("1800", "1800 s (32760 ticks)")):
            result = self.kit_judge("-t", budget, "-s", "-9999", tests, self.solution("right"))
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertIn(f", {said} and -9999 points each", result.stdout)
            self.assertIn("Total: -9999 of -9999 points", result.stdout)
        result = self.kit_judge("-s", "32767", tests, self.solution("right"))
        self.assertIn("Total: 32767 of 32767 points", result.stdout)

    def test_one_of_a_thing_is_counted_in_the_singular(self) -> None:
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        page = self.path("page.html")
        result = self.kit_judge("-s", "1", "-t", "1T", "--html", page, tests,
                                self.solution("right"))
        self.assertEqual(0, result.returncode, result.stderr)
        for said in (", 1 tick and 1 point each\n", "\nTotal: 1 of 1 point, 0 ticks\n",
                     "  right  1 of 1 point\n"):
            self.assertIn(said, result.stdout)
        with open(page) as file:
            text = file.read()
        for said in ("1 test in ", "1 point each", "Over the 1 solution accepted on every test, "
                     "the one test:", "<p>1 run by wall time", "ms: 1 run</title>"):
            self.assertIn(said, text)

    def test_a_budget_under_a_second_between_a_fast_and_a_slow_solution(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        fast = self.solution("fast", "#!/bin/sh\nsleep 0.05; read a b; echo $((a + b))\n")
        slow = self.solution("slow", "#!/bin/sh\nsleep 1.2; read a b; echo $((a + b))\n")
        for budget in ("0.5", "500ms"):
            verdicts, result = self.judged("-t", budget, tests, fast, slow)
            self.assertIn(", 0.5 s (10 ticks) and 10 points each", result.stdout)
            self.assertEqual((A, TL), (verdicts["fast"]["1"]["verdict"],
                                       verdicts["slow"]["1"]["verdict"]))
            # Ended at the budget, not after its whole sleep.
            self.assertEqual(10, verdicts["slow"]["1"]["ticks"])


class PackageTest(Case):
    def make_package(self) -> str:
        root = self.path("package")
        write_test(os.path.join(root, "data", "sample"), "1", "1 2\n", "3\n")
        write_test(os.path.join(root, "data", "secret"), "2", "300 5\n", "305\n")
        for folder, name in (("accepted", "right"), ("wrong_answer", "wrong"),
                             ("wrong_answer", "words"), ("time_limit_exceeded", "slow"),
                             ("run_time_error", "exit3")):
            write(os.path.join(root, "submissions", folder, name), SOLUTIONS[name], 0o755)
        write(os.path.join(root, "submissions", "accepted", "right.py"), SOURCES["right.py"])
        return root

    def test_every_submission_agrees(self) -> None:
        root = self.make_package()
        verdicts, result = self.judged("-t", "18T", "--package", root)
        self.assertEqual(["accepted/right", "accepted/right.py", "run_time_error/exit3",
                          "time_limit_exceeded/slow", "wrong_answer/words",
                          "wrong_answer/wrong"], sorted(verdicts))
        self.assertEqual(6, result.stdout.count(": agrees"))
        self.assertNotIn("DISAGREES", result.stdout)

    def test_a_disagreeing_submission_fails_the_session(self) -> None:
        root = self.make_package()
        # Right, but filed as a wrong answer; slow, but filed as accepted.
        write(os.path.join(root, "submissions", "wrong_answer", "right2"), SOLUTIONS["right"],
              0o755)
        write(os.path.join(root, "submissions", "accepted", "slow2"), SOLUTIONS["slow"], 0o755)
        write(os.path.join(root, "submissions", "other", "x"), SOLUTIONS["right"], 0o755)
        verdicts, result = self.judged("-t", "18T", "--package", root, status=1)
        self.assertEqual(2, result.stdout.count("DISAGREES"))
        self.assertIn("Expected wrong_answer: DISAGREES", result.stdout)
        self.assertIn("Expected accepted: DISAGREES", result.stdout)
        self.assertIn("submissions/other: not a folder of the legacy format", result.stderr)
        self.assertNotIn("other/x", verdicts)


class ParallelTest(Case):
    def test_eight_solutions_twenty_tests_in_parallel_as_in_turn(self) -> None:
        tests = self.path("tests")
        for number in range(1, 21):
            first = 150 if number in (7, 15) else number  # The slow one's time limits.
            write(os.path.join(tests, f"{number:02}.in"), f"{first} {number * 3}\n")
            answer = first + number * 3 if number % 6 else "broken"
            write(os.path.join(tests, f"{number:02}.ans"), f"{answer}\n")
        texts = {
            "odd": "#!/bin/sh\nread a b; [ $((b % 2)) = 1 ] && echo $((a + b)) || echo 0\n",
            "crashes": "#!/bin/sh\nread a b; echo $((a + b)); [ $b -gt 30 ] && kill -ABRT $$\n",
            "exits": "#!/bin/sh\nread a b; echo $((a + b)); exit $((b % 4))\n",
        }
        paths = [self.solution(name) for name in ("right", "wrong", "slow", "words", "exit3")]
        paths += [self.solution(name, text) for name, text in texts.items()]
        runs = {}
        for jobs in ("1", "4"):
            verdicts, _ = self.judged("-t", "18T", "-j", jobs, "-w", self.path("work" + jobs),
                                      tests, *paths)
            runs[jobs] = {(solution, test): (record["verdict"], record["score"],
                                             record["exit_status"], record["signal"])
                          for solution, records in verdicts.items()
                          for test, record in records.items()}
        self.assertEqual(8 * 20, len(runs["1"]))
        self.assertEqual(runs["1"], runs["4"])
        self.assertEqual(TL, runs["4"][("slow", "07")][0])
        self.assertEqual((RE, 0, None, signal.SIGABRT), runs["4"][("crashes", "20")])
        self.assertEqual(CE, runs["4"][("right", "12")][0])
        for jobs in ("1", "4"):
            with open(self.path("work" + jobs, "odd.session", "totals.txt"), "rb") as file:
                lines = file.read().split(b"\r\n")[:-1]
            self.assertEqual(list(range(1, 21)), [int(line.split()[0]) for line in lines])


class InterruptTest(Case):
    def test_ctrl_c_stops_at_once_and_leaves_what_was_judged(self) -> None:
        tests = self.path("tests")
        for number in range(1, 5):
            write(os.path.join(tests, f"{number}.in"), f"{number} 1\n")
            write(os.path.join(tests, f"{number}.ans"), f"{number + 1}\n")
        # Fast on test 1, then sleeps far past the moment of the Ctrl-C, for a time of its own
        # by which it is found if it is left running; the budget ends it BUDGET seconds after
        # its start, which is after the session's.
        budget = 120
        marker = f"{budget + 41}.{os.getpid()}{time.monotonic_ns() % 100000}"
        sleeper = self.solution("sleeper", f"#!/bin/sh\nread a b; [ $a = 1 ] || "
                                f"exec sleep {marker}\necho $((a + b))\n")
        work = self.path("work")
        env = dict(os.environ, TMPDIR=self.tmp)
        unsandboxed = [] if self.sandbox else ["--no-sandbox"]
        started = time.monotonic()
        judge = subprocess.Popen([KIT_JUDGE, *unsandboxed, "-t", str(budget), "-j", "1", "-w",
                                  work, "--json", self.path("all.json"), tests, sleeper], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(end_process, judge)
        assert judge.stdout is not None and judge.stderr is not None  # Both are pipes.
        lines: List[str] = []
        while not lines or "accepted" not in lines[-1]:
            lines.append(judge.stdout.readline())
            if lines[-1] == "":
                self.fail(f"kit-judge ended first: {lines}, {judge.stderr.read()}")
        time.sleep(0.3)  # Test 2 is running.
        judge.send_signal(signal.SIGINT)
        # Ended by the stop: before the budget could have ended the run of test 2.
        output, errors = judge.communicate(timeout=started + budget - 1 - time.monotonic())
        self.assertEqual(130, judge.returncode, errors)
        self.assertRegex(output, r"Total: 10 of 40 points, \d+ ticks?, 1 of 4 tests judged")
        with open(os.path.join(work, "sleeper.session", "totals.txt"), "rb") as file:
            totals = file.read()
        self.assertRegex(totals, rb"\A  1    10 +\d+\r\n\Z")  # Test 1 alone, in its columns.
        self.assertEqual(21, len(totals))
        with open(self.path("all.json")) as file:
            self.assertEqual([A], [record["verdict"] for record in json.load(file)])
        with open(os.path.join(work, "session.json")) as file:
            record = json.load(file)
        self.assertEqual(("stopped", "stopped", 1), (record["state"],
                                                     record["solutions"][0]["state"],
                                                     record["runs_judged"]))
        # Nothing of the solution is left running.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as file:
                    self.assertNotIn(marker.encode(), file.read())
            except OSError:
                pass


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedInterruptTest(InterruptTest):
    sandbox = True


if __name__ == "__main__":
    unittest.main()
