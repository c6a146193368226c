# Unit tests of kit-judge's modules, for what is pure: option parsing and the numbers in it
# (against the table the programs' own tests read), name ordering, finding the tests, the
# agreement rule of --package, the terminal escaping, removing trees, and the kit's files,
# read from what the built programs (beside $KIT_JUDGE) write.
import argparse
import importlib.util
import io
import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import types
import unittest
from contextlib import redirect_stderr
from typing import Dict, List, Optional, Tuple, cast
from unittest import mock

from kit_judge import (box_users, box_view, cgroups, cleanup, cluster_roles, cluster_tasks,
                       delegation, judging_processes, kit_files, numbers, options, ordering,
                       package, report, sandbox, terminal, tokens)
from kit_judge.checkers import CheckerSetup
from kit_judge.entries import Build, Entry, RunBudget
from kit_judge.limits import Limits
from kit_judge.layouts import Test
from kit_judge.runs import Judge, Result
from kit_judge.solutions import Solution
from kit_judge.checker_style import CheckerStyle
from kit_judge.errors import KitFailure, UsageError
from kit_judge.layouts import find_tests
from kit_judge.problem import Format
from kit_judge.solutions import Submissions
from kit_judge.verdicts import Verdict

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.dirname(os.path.abspath(os.environ.get("KIT_JUDGE") or
                                      os.path.join(HERE, "..", "build", "bin", "kit-judge")))
TABLE = os.path.join(HERE, "..", "runner", "testdata", "option_numbers.txt")


def table_rows(kind: str) -> List[Tuple[str, str]]:
    """The text and the expected reading of the shared table's rows of KIND."""
    rows = []
    with open(TABLE, encoding="utf-8") as file:
        for line in file.read().split("\n"):
            first, last = line.find('"'), line.rfind('"')
            if line.startswith("#") or first == last:
                continue
            if line[:first].strip() == kind:
                rows.append((line[first + 1:last], line[last + 1:].strip()))
    return rows


class TempFolder(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="kit-judge-unit-")
        self.addCleanup(cleanup.remove_tree, self.dir)

    def write(self, name: str, data: bytes = b"") -> str:
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)
        return path


class OptionNumbersTest(unittest.TestCase):
    """The tool reads a number as the programs do, and takes of those what the kit can run."""

    def test_numbers_as_the_programs_read_them(self) -> None:
        rows = table_rows("number")
        self.assertTrue(rows)
        for text, expected in rows:
            value = None if expected == "error" else int(expected)
            self.assertEqual(value, numbers.kit_number(text), repr(text))

    def test_budgets_as_tiklim_reads_them_within_what_tally_line_can_log(self) -> None:
        rows = table_rows("budget")
        self.assertTrue(rows)
        # The seconds kit-judge takes beside Tiklim's forms, in ticks rounded up.
        own = {"1.5": 28, "5s": 91}
        for text, expected in rows:
            tiklim = int(expected) if expected not in ("error", "overflow") else None
            if text in own:
                self.assertEqual(own[text], numbers.budget(text).ticks, repr(text))
            elif tiklim is not None and 1 <= tiklim <= numbers.TALLY_RANGE[1]:
                self.assertEqual(tiklim, numbers.budget(text).ticks, repr(text))
            else:
                with self.assertRaises(argparse.ArgumentTypeError, msg=repr(text)):
                    numbers.budget(text)

    def test_scores_and_parallel_runs_take_the_same_numbers(self) -> None:
        for text, expected in table_rows("number"):
            value = None if expected == "error" else int(expected)
            for reader, lowest, highest in ((numbers.score, -9999, 32767),
                                            (numbers.jobs, 1, 2**31 - 1)):
                if value is not None and lowest <= value <= highest:
                    self.assertEqual(value, reader(text), repr(text))
                else:
                    with self.assertRaises(argparse.ArgumentTypeError, msg=repr(text)):
                        reader(text)

    def test_the_budget_words(self) -> None:
        for text, words in (("1", "1 s (18 ticks)"), ("5T", "5 ticks"), ("$10t", "16 ticks"),
                            ("1800", "1800 s (32760 ticks)"), ("0.5", "0.5 s (10 ticks)"),
                            ("500ms", "0.5 s (10 ticks)"), ("2s", "2 s (36 ticks)"),
                            ("2.0", "2 s (36 ticks)"), ("0.05", "0.05 s (1 tick)"),
                            ("1799.99", "1799.99 s (32760 ticks)"), ("1ms", "0.001 s (1 tick)"), ("1T", "1 tick")):
            self.assertEqual(words, numbers.budget(text).text, text)
        for text in ("0.0", "0ms", "1800.5", "1.5T", ".5", "5.", "1e3", "2 s", "2S", "-0.5",
                     "0,5", "٣.5"):
            with self.assertRaises(argparse.ArgumentTypeError, msg=text):
                numbers.budget(text)


class ParseOptionsTest(TempFolder):
    def test_options_and_their_errors(self) -> None:
        checker = self.write("check")
        os.chmod(checker, 0o755)
        good: List[Tuple[List[str], Dict[str, object]]] = [
            (["t", "s"], {"budget": numbers.Budget(18, "1 s (18 ticks)"), "budget_given": False,
                          "score": 10, "paths": ("t", "s"), "package": None}),
            (["-t", "5T", "-s", "-9999", "-j", "3", "t", "s", "u"],
             {"budget": numbers.Budget(5, "5 ticks"), "budget_given": True, "score": -9999,
              "jobs": 3}),
            (["--package", "root"], {"package": "root", "paths": ()}),
            (["--package", "root", "--skip-input-validation", "a.py", "b"],
             {"package": "root", "paths": ("a.py", "b"), "skip_input_validation": True}),
            (["--checker", checker, "--checker-style", "kattis", "t", "s"],
             {"checker": checker, "checker_style": CheckerStyle.KATTIS}),
            (["-w", "work", "--json", "all.json", "t", "s"],
             {"workdir": "work", "json": "all.json"}),
        ]
        for argv, expected in good:
            parsed = vars(options.parse_options(argv))
            self.assertEqual(expected, {key: parsed[key] for key in expected}, argv)
        bad: List[Tuple[List[str], str]] = [
            (["t"], "give TESTS and at least one SOLUTION"),
            ([], "give TESTS"),
            (["-t", "0", "t", "s"], "the budget must be 1 to 32767 ticks"),
            (["-s", "-10000", "t", "s"], "below -9999"),
            (["-s", "32768", "t", "s"], "-9999..32767"),
            (["-j", "0", "t", "s"], "1 or more"),
            (["--checker", os.path.join(self.dir, "none"), "t", "s"], "not an executable"),
            (["--checker-style", "x", "t", "s"], "invalid choice"),
            (["--no-such", "t", "s"], "unrecognized arguments"),
        ]
        for argv, message in bad:
            with self.assertRaises(UsageError, msg=argv) as raised:
                options.parse_options(argv)
            self.assertIn(message, str(raised.exception), argv)


class OrderingTest(unittest.TestCase):
    def test_version_order(self) -> None:
        cases = [
            (["10", "2", "1"], ["1", "2", "10"]),
            (["01b", "1", "01", "1a"], ["01", "1", "1a", "01b"]),
            (["b", "a10", "a9", "10"], ["10", "a9", "a10", "b"]),
            (["²", "٣", "1", "x²"], ["1", "x²", "²", "٣"]),  # Only ASCII digits are numbers.
            (["test-10.5", "test-2.10", "test-2.9"], ["test-2.9", "test-2.10", "test-10.5"]),
            (["\udcff", "a", "2"], ["2", "a", "\udcff"]),  # A byte that is no UTF-8.
        ]
        for names, expected in cases:
            self.assertEqual(expected, sorted(names, key=ordering.version_key), names)



class LayoutDiscoveryTest(TempFolder):
    def layout(self, files: List[str]) -> str:
        root = os.path.join(self.dir, str(len(os.listdir(self.dir))))
        os.mkdir(root)
        for name in files:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        return root

    def test_the_three_layouts(self) -> None:
        cases: List[Tuple[List[str], List[str]]] = [
            (["10.in", "10.ans", "2.in", "2.ans", ".hidden.in", "notes.txt"], ["2", "10"]),
            (["data/secret/b.in", "data/secret/b.ans", "data/sample/z.in", "data/sample/z.ans",
              "data/secret/g/a.in", "data/secret/g/a.ans"],
             ["sample/z", "secret/b", "secret/g/a"]),
            (["tests/2", "tests/2.a", "tests/10", "tests/10.a", "tests/01", "tests/01.a"],
             ["01", "2", "10"]),
            (["sample/1.in", "sample/1.ans"], ["sample/1"]),  # The data folder itself.
        ]
        for files, names in cases:
            tests = find_tests(self.layout(files))
            self.assertEqual(names, [test.name for test in tests], files)
            self.assertEqual(list(range(1, len(names) + 1)), [test.number for test in tests])
            self.assertTrue(all(os.path.isabs(test.input) and test.answer.startswith(
                test.input[:-len(os.path.basename(test.input))]) for test in tests))

    def test_what_is_refused(self) -> None:
        cases: List[Tuple[List[str], str]] = [
            (["a.in", "a.ans", "b.in"], "1 test without an answer"),
            (["data/sample/a.in"], "1 test without an answer"),
            (["README"], "1 test without an answer"),  # A numbered test, tests/NN's layout.
            ([], "no tests"),
        ]
        for files, message in cases:
            with self.assertRaises(UsageError, msg=files) as raised:
                find_tests(self.layout(files))
            self.assertIn(message, str(raised.exception))
        with self.assertRaises(UsageError):
            find_tests(os.path.join(self.dir, "missing"))


class AgreementTest(unittest.TestCase):
    def test_each_formats_folders_over_the_tests_judged(self) -> None:
        A, WA, BO, TL, RE, ML, FS = (Verdict.ACCEPTED, Verdict.WRONG_ANSWER, Verdict.BAD_OUTPUT,
                                     Verdict.TIME_LIMIT, Verdict.RUNTIME_ERROR,
                                     Verdict.MEMORY_LIMIT, Verdict.FAILED_TO_START)
        legacy, new = Format.LEGACY, Format.V2023_07
        cases: List[Tuple[Format, str, List[Verdict], bool]] = [
            (legacy, "accepted", [A, A], True), (legacy, "accepted", [], True),
            (legacy, "accepted", [A, WA], False),
            (legacy, "wrong_answer", [A, WA], True), (legacy, "wrong_answer", [A, BO], True),
            (legacy, "wrong_answer", [TL, WA], False), (legacy, "wrong_answer", [A, A], False),
            # Too slow somewhere, and may answer wrong, but never crashes.
            (legacy, "time_limit_exceeded", [A, WA, TL], True),
            (legacy, "time_limit_exceeded", [A, TL, RE], False),
            (legacy, "run_time_error", [WA, RE], True), (legacy, "run_time_error", [ML], True),
            (legacy, "run_time_error", [FS], False), (legacy, "run_time_error", [A], False),
            (new, "rejected", [A, WA], True), (new, "rejected", [A], False),
            (new, "rejected", [FS], False),
            (new, "time_limit_exceeded", [A, TL], True),
            (new, "time_limit_exceeded", [A, WA, TL], False),
            (new, "brute_force", [A, RE], True), (new, "brute_force", [WA, TL], False),
        ]
        for format, folder, verdicts, agrees in cases:
            expected = package.EXPECTED[format][Submissions(folder)]
            self.assertEqual(agrees, package.agrees(expected, verdicts),
                             (format, folder, verdicts))


class TerminalTest(unittest.TestCase):
    def test_control_characters_are_shown_escaped(self) -> None:
        cases = [
            ("plain name-1.c", "plain name-1.c"),
            ("é ² ٣ 中", "é ² ٣ 中"),
            ("a\nb\rc\td", "a\\nb\\rc\\td"),
            ("sum\x1b[2J\x1b[H\x1b[8m", "sum\\x1b[2J\\x1b[H\\x1b[8m"),
            ("\x00\x7f\x9b", "\\x00\\x7f\\x9b"),
            ("abc\u202edef\u2028", "abc\\u202edef\\u2028"),  # Bidi override, line separator.
            ("bad\udcff", "bad\\xff"),  # A byte that is no UTF-8.
            ("a\\x41", "a\\\\x41"),  # Never shown as the byte it spells.
        ]
        for name, shown in cases:
            self.assertEqual(shown, terminal.shown(name), repr(name))


class TokenCheckerTest(unittest.TestCase):
    def compare(self, output: bytes, answer: bytes, flags: str) -> Tuple[bool, str]:
        return tokens.compare(io.BytesIO(output), io.BytesIO(answer),
                              tokens.rules_from(flags.split(), "test"))

    def test_tolerances_case_and_whitespace(self) -> None:
        cases = [  # Output, answer, validator flags, whether they match.
            (b"1000.001\n", b"1000\n", "float_relative_tolerance 1e-6", True),  # On the edge.
            (b"1000.0011\n", b"1000\n", "float_relative_tolerance 1e-6", False),
            (b"-999.999\n", b"-1000\n", "float_relative_tolerance 1e-6", True),
            (b"0.0000001\n", b"0\n", "float_relative_tolerance 1e-6", False),  # 0: exact.
            (b"0.001\n", b"0\n", "float_tolerance 1e-3", True),  # The absolute one.
            (b"1_000\n", b"1000\n", "float_tolerance 1e-3", False),  # No number to Python.
            (b"nan\n", b"NaN\n", "float_tolerance 1e-3", True),  # A word, not a number.
            (b"Yes  no\n\n", b"yes no", "", True),
            (b"Yes no", b"yes no", "case_sensitive", False),
            (b"yes  no\n", b"yes no\n", "space_change_sensitive", False),
            (b"yes no", b"yes no extra", "", False),
            (b"yes no extra", b"yes no", "", False),
        ]
        for output, answer, flags, want in cases:
            self.assertEqual(want, self.compare(output, answer, flags)[0], (output, answer, flags))

    def test_a_long_token_is_read_in_pieces(self) -> None:
        long = b"x" * (3 * tokens.RUN_KEPT + 5)
        self.assertEqual((True, ""), self.compare(long + b" y", long.upper() + b" Y", ""))
        same, where = self.compare(long + b"a", long + b"b", "")
        self.assertFalse(same)
        self.assertIn("token 1: the output differs past its first", where)
        self.assertFalse(self.compare(long, long + b"x", "")[0])
        self.assertFalse(self.compare(long + b"x", long, "")[0])
        self.assertEqual("token 2: expected 'y', got 'z'",
                         self.compare(long + b" z", long + b" y", "")[1])


class CleanupTest(TempFolder):
    def test_any_tree_is_removed(self) -> None:
        top = os.path.join(self.dir, "top")
        folder = top
        os.mkdir(top)
        for _ in range(100):  # Paths longer than PATH_MAX are the end-to-end test's.
            folder = os.path.join(folder, "d")
            os.mkdir(folder)
            self.write(os.path.join(folder, "f"))
            os.symlink(self.dir, os.path.join(folder, "link"))
        sealed = os.path.join(top, "sealed")
        os.mkdir(sealed)
        self.write(os.path.join(sealed, "x"))
        for path, mode in ((sealed, 0), (folder, 0o500), (os.path.join(top, "d"), 0o100)):
            os.chmod(path, mode)
        self.assertTrue(cleanup.remove_tree(top))
        self.assertFalse(os.path.lexists(top))
        self.assertTrue(os.path.isdir(self.dir))  # The links were not followed.

    def test_what_cannot_be_removed_is_said_in_one_line(self) -> None:
        top = os.path.join(self.dir, "top")
        os.makedirs(os.path.join(top, "a", "b"))
        stderr = io.StringIO()
        refusal = PermissionError(13, "Permission denied")
        with mock.patch("os.rmdir", side_effect=refusal), redirect_stderr(stderr):
            self.assertFalse(cleanup.remove_tree(top))
        self.assertEqual(f"kit-judge: cannot remove {top}: Permission denied\n",
                         stderr.getvalue())
        self.assertTrue(cleanup.remove_tree(top))


class BoxViewTest(TempFolder):
    def test_a_folder_lent_as_a_copy_comes_back_without_what_could_hurt(self) -> None:
        host = os.path.join(self.dir, "host")
        self.write("host/source.c", b"int main;")
        bound = os.path.join(self.dir, "bound")
        box_view.copy_tree(host, bound)
        # What a box may leave: a pipe, which would hold up a copy that reads it, a program
        # set-user-ID, a link out, a folder of its own.
        os.mkfifo(os.path.join(bound, "pipe"))
        program = self.write("bound/solution", b"\x7fELF")
        os.chmod(program, 0o4755)
        os.symlink("/etc/shadow", os.path.join(bound, "link"))
        self.write("bound/sub/out.txt", b"out")
        os.remove(os.path.join(bound, "source.c"))
        box_view.Lent(host, bound).take_back()
        self.assertFalse(os.path.exists(bound))
        self.assertEqual(["link", "solution", "sub"], sorted(os.listdir(host)))
        self.assertEqual(0o755, os.stat(os.path.join(host, "solution")).st_mode & 0o7777)
        self.assertEqual("/etc/shadow", os.readlink(os.path.join(host, "link")))
        with open(os.path.join(host, "sub", "out.txt"), "rb") as file:
            self.assertEqual(b"out", file.read())

    def test_a_group_that_kit_exec_could_not_join_stops_the_session(self) -> None:
        status = self.write("status", b"failed 13 /sys/fs/cgroup/kit-judge-1/run-1/cgroup.procs\n")
        group = cgroups.Group({"": os.path.join(self.dir, "run-1")}, 2)
        contained = sandbox.Contained({}, group, status)
        with self.assertRaisesRegex(KitFailure, "could not join the group /sys/fs/cgroup/"
                                    "kit-judge-1/run-1/cgroup.procs .Permission denied.: "):
            contained.usage()

    def test_what_others_may_reach_and_read(self) -> None:
        os.chmod(self.dir, 0o755)
        shown = self.write("open/file.txt")
        os.chmod(shown, 0o644)
        program = self.write("open/program")
        os.chmod(program, 0o744)  # Its owner may run it, others not.
        sealed = self.write("sealed/file.txt")
        os.chmod(os.path.dirname(sealed), 0o700)
        self.assertEqual((True, True, False),
                         (box_view.searchable_above(shown), box_view.readable_by_others(shown),
                          box_view.searchable_above(sealed)))
        self.assertFalse(box_view.readable_by_others(program))
        self.assertFalse(box_view.readable_by_others(os.path.dirname(program)))


class CgroupChoiceTest(TempFolder):
    """Which groups a session uses, and the reason it gives where it can use none, from the
    hierarchies a machine has (folders here stand in for them): each reason names a remedy that
    works on that machine."""

    def hierarchy(self, name: str, controllers: str = "", procs: str = "") -> str:
        """A folder standing in for a hierarchy's root, this process's group in it."""
        folder = os.path.join(self.dir, name)
        self.write(f"{name}/cgroup.controllers", controllers.encode())
        self.write(f"{name}/cgroup.procs", procs.encode())
        return folder

    def chosen(self, mounted: Dict[str, str], root: bool, systemd: bool) -> cgroups.Cgroups:
        machine = cgroups.Machine(mounted, {name: "/" for name in mounted}, root, systemd)
        with mock.patch.object(delegation, "move_into_scope",
                               side_effect=AssertionError("a scope asked for")):
            return cgroups.Cgroups(machine)

    def test_each_machine_without_a_usable_memory_group_is_told_what_works_there(self) -> None:
        unified_with_memory = self.hierarchy("unified", "cpuset memory")
        unified_bare = self.hierarchy("bare", "cpuset")
        other = self.hierarchy("other")
        crowded = self.hierarchy("crowded", "memory pids", procs="1\n2\n")
        v1 = {"memory": other, "pids": other, "name=systemd": other, "": unified_bare}
        no_v1_memory = {"pids": other, "name=systemd": other, "": unified_with_memory}
        cases: List[Tuple[Dict[str, str], bool, bool, str]] = [  # Root, systemd, what is said.
            # systemd on v1's hierarchies, a kernel whose memory controller is v2's alone.
            (no_v1_memory, True, True, "boot the machine with cgroup v2 alone"),
            (no_v1_memory, False, True, "boot the machine with cgroup v2 alone"),
            # v1 under systemd, as a user: systemd delegates no v1 group to a user.
            (v1, False, True, "run kit-judge as root, or boot the machine with cgroup v2"),
            ({}, True, False, "no cgroup hierarchy is mounted here"),
            ({"": unified_bare}, True, False, "the memory controller is in no cgroup hierarchy"),
            ({"": crowded}, True, False, "start kit-judge in a writable group that holds no "
             "other process"),
        ]
        for mounted, root, systemd, said in cases:
            with self.subTest(mounted=sorted(mounted), root=root, systemd=systemd):
                chosen = self.chosen(mounted, root, systemd)
                self.assertEqual(0, chosen.version)
                self.assertIn(said, chosen.reason)
                for elsewhere in ("Delegate=yes", "log in to a session"):
                    self.assertNotIn(elsewhere, chosen.reason)
        self.assertEqual([], [name for name in os.listdir(self.dir)
                              if name.startswith("kit-judge-")])

    def test_under_systemd_root_makes_no_v1_group_outside_a_delegated_scope(self) -> None:
        # systemd removes the empty groups it did not make, where it did not delegate.
        memory = self.hierarchy("memory")
        machine = cgroups.Machine({"memory": memory, "name=systemd": self.hierarchy("systemd")},
                                  {"memory": "/", "name=systemd": "/"}, True, True)
        refused = "systemd gave no delegated scope (Access denied)"
        with mock.patch.object(delegation, "move_into_scope", return_value=refused):
            chosen = cgroups.Cgroups(machine)
        self.assertEqual((0, refused), (chosen.version, chosen.reason))
        self.assertEqual(["cgroup.controllers", "cgroup.procs"], sorted(os.listdir(memory)))

    def test_a_session_group_removed_by_another_program_is_named(self) -> None:
        memory = self.hierarchy("memory")
        chosen = cgroups.Cgroups(cgroups.Machine({"memory": memory}, {"memory": "/"}, True,
                                                 False))
        self.assertEqual(1, chosen.version)
        session = os.path.join(memory, f"kit-judge-{os.getpid()}")
        os.rmdir(session)
        with self.assertRaisesRegex(KitFailure, f"the session's group {session} was removed"):
            chosen.make(64 << 20, 16)


@unittest.skipUnless(all(os.access(os.path.join(BIN, name), os.X_OK)
                         for name in kit_files.PROGRAMS), "the kit's programs are not built")
class KitFilesTest(TempFolder):
    """The kit's files as the built programs write and read them."""

    def program(self, name: str, *args: str) -> int:
        return subprocess.run([os.path.join(BIN, name)] + list(args), cwd=self.dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    def tally_line(self, test: int, score: int, run_log: str) -> Optional[Tuple[int, int, int]]:
        """The totals line Tally_Line adds for TEST, as the tool reads it; None when Tally_Line
        refuses."""
        kit_files.write_score(os.path.join(self.dir, "score.txt"), score)
        totals = os.path.join(self.dir, "totals.txt")
        offset = os.path.getsize(totals) if os.path.exists(totals) else 0
        if self.program("Tally_Line", str(test), "totals.txt", "score.txt", run_log) != 0:
            return None
        with open(totals, "rb") as file:
            file.seek(offset)
            return kit_files.totals_line(file.read())

    def test_tiklims_run_log_is_read_as_tally_line_reads_it(self) -> None:
        self.assertEqual(0, self.program("Tiklim", "18T", shutil.which("true") or "/bin/true"))
        self.assertEqual(0, self.program("Tiklim", "5T", shutil.which("sleep") or "/bin/sleep",
                                         "2"))
        ticks = kit_files.run_log_ticks(os.path.join(self.dir, "Tiklim.Txt"))
        self.assertEqual(5, ticks)  # Out of time: the whole budget, on the last line.
        self.assertEqual((1, 10, 5), self.tally_line(1, 10, "Tiklim.Txt"))
        # Run logs as no Tiklim writes them: the tool reads the ticks Tally_Line reads, and
        # refuses what Tally_Line refuses.
        logs: List[bytes] = [b"7\r\n12\r\n", b"  3 9\r\n\r\n", b"4\r\nx\r\n", b"4 x\r\n",
                             b"x 4\r\n", b"-2\r\n", b"4\n5\n", b"$A\r\n", b"4\r\n\t\r\n",
                             b"4\r\n5\x1a6\r\n", b"40000\r\n", "\u0663\r\n".encode(), b"-\r\n",
                             # Past a Ctrl-Z, nothing is read: neither a later run nor a word.
                             b"4\r\n\x1a9\r\n", b"4\r\n\x1ax\r\n"]
        for number, log in enumerate(logs, 2):
            path = self.write(f"log{number}.txt", log)
            ticks = kit_files.run_log_ticks(path)
            tally_line = self.tally_line(number, 0, path)
            self.assertEqual(None if tally_line is None else tally_line[2], ticks, log)
        # An empty log is no run, where Tally_Line reads 0.
        self.assertIsNone(kit_files.run_log_ticks(self.write("empty.txt")))
        self.assertIsNone(kit_files.run_log_ticks(os.path.join(self.dir, "missing.txt")))

    def test_scores_totals_and_summary(self) -> None:
        log = self.write("run.txt", b"9\r\n")
        rows: List[Tuple[int, int]] = [(1, -9999), (2, 0), (3, 32767), (32767, 10)]
        lines = [self.tally_line(test, score, log) for test, score in rows]
        self.assertEqual([(test, score, 9) for test, score in rows], lines)
        self.assertEqual(0, self.program("Tally_Tot", "totals.txt", "summary.txt"))
        with open(os.path.join(self.dir, "summary.txt"), "rb") as file:
            summary = kit_files.summary_totals(file.read())
        self.assertEqual((sum(score for _, score in rows), 9 * len(rows)), summary)


class ResultsJsonTest(unittest.TestCase):
    def test_written_record_by_record_it_is_the_whole_lists_text(self) -> None:
        record: Dict[str, object] = {
            "test": 1, "verdict": None, "sandbox": True, "score": -0.5,
            "checker_message": "line 1\nline 2\r\n\t\u00e9\u2028 \"quoted\"",
            "name\nwith a break": "", "empty": {}, "none": [],
            "nested": [{"a": [1, [2, {}]], "b": {"c": []}}, "x"]}
        cases: Dict[str, List[Dict[str, object]]] = {
            "no record": [], "one": [{"test": 1}],
            "several": [record, {"test": 2}, dict(record, test=3)]}
        for name, records in cases.items():
            file = io.StringIO()
            report.write_json(file, iter(records))
            self.assertEqual(json.dumps(records, indent=1) + "\n", file.getvalue(), name)


class RunLimitsVerdictTest(TempFolder):
    """The verdict a run's limits make of how kit-exec saw it end, before the checker: each
    limit by its own sign, a failed build's runs as failed to start."""

    def test_each_ending_and_limit(self) -> None:
        limits = Limits(memory=1 << 26, file_size=1024, processes=8)
        judge = cast(Judge, types.SimpleNamespace(limits=limits))  # What limited() reads.
        test = Test("1", "1.in", "1.ans", 1)
        built = Entry(Solution(self.write("s"), "s"), self.dir, RunBudget(18, "1 s"))
        failed = Entry(built.solution, self.dir, RunBudget(18, "1 s"), Build("gone", True))
        cases = [  # Status, output bytes, ticks, entry: verdict, detail.
            ("exit 0 1000 100", 1023, 3, built, None, ""),
            ("exit 0 1000 100", 1024, 3, built, Verdict.OUTPUT_LIMIT,
             "a file or the output reached 1K"),
            ("exit 0 1000 100", 0, 18, built, Verdict.TIME_LIMIT, ""),
            ("exit 3 1000 100", 0, 3, built, Verdict.RUNTIME_ERROR, "exit status 3"),
            (f"signal {signal.SIGXCPU} 1000 100", 0, 3, built, Verdict.TIME_LIMIT,
             "CPU time limit"),
            (f"signal {signal.SIGXFSZ} 1000 100", 0, 3, built, Verdict.OUTPUT_LIMIT,
             "a file or the output reached 1K"),
            (f"signal {signal.SIGSEGV} 1000 100", 0, 3, built, Verdict.RUNTIME_ERROR, "SIGSEGV"),
            ("nostart 2", 0, 0, failed, Verdict.FAILED_TO_START, "build failed, see build.txt"),
            ("nostart 2", 0, 0, built, Verdict.FAILED_TO_START, os.strerror(2)),
        ]
        for status, size, ticks, entry, verdict, detail in cases:
            self.write("status", status.encode())
            self.write("output.txt", b"7" * size)
            result = Judge.limited(judge, self.dir, os.path.join(self.dir, "status"), entry,
                                   test, ticks)
            self.assertEqual((verdict, detail), (result.verdict, result.detail),
                             (status, size, ticks))


class ArchiveTest(TempFolder):
    """A solution folder's archive as a worker unpacks it: files and folders at paths inside
    its folder, and nothing else."""

    @staticmethod
    def packed(*members: Tuple[tarfile.TarInfo, bytes]) -> bytes:
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w") as tar:
            for member, contents in members:
                member.size = len(contents)
                tar.addfile(member, io.BytesIO(contents) if member.isfile() else None)
        return data.getvalue()

    @staticmethod
    def member(name: str, kind: bytes = tarfile.REGTYPE, link: str = "",
               mode: int = 0o644) -> tarfile.TarInfo:
        member = tarfile.TarInfo(name)
        member.type, member.linkname, member.mode = kind, link, mode
        return member

    def test_a_folder_comes_back_as_it_went(self) -> None:
        self.write("given/main.py", b"print(1)\n")
        self.write("given/lib/run", b"#!/bin/sh\n")
        os.chmod(os.path.join(self.dir, "given", "lib", "run"), 0o755)
        target = os.path.join(self.dir, "unpacked")
        cluster_tasks.unpack(cluster_tasks.archive(os.path.join(self.dir, "given")), target)
        with open(os.path.join(target, "main.py"), "rb") as file:
            self.assertEqual(b"print(1)\n", file.read())
        self.assertTrue(os.access(os.path.join(target, "lib", "run"), os.X_OK))
        self.assertFalse(os.access(os.path.join(target, "main.py"), os.X_OK))

    def test_members_that_would_escape_are_refused(self) -> None:
        outside = os.path.join(self.dir, "outside")
        os.makedirs(outside)
        cases = {
            "a link, then a file through it": [
                (self.member("link", tarfile.SYMTYPE, outside), b""),
                (self.member("link/file"), b"x")],
            "an absolute path": [(self.member(os.path.join(outside, "file")), b"x")],
            "a path up": [(self.member("a/../../outside/file"), b"x")],
            "a hard link": [(self.member("hard", tarfile.LNKTYPE, "/etc/passwd"), b"")],
            "a device": [(self.member("null", tarfile.CHRTYPE), b"")],
        }
        for number, (name, members) in enumerate(cases.items()):
            with self.subTest(name):
                with self.assertRaises(cluster_tasks.UnsafeArchive):
                    cluster_tasks.unpack(self.packed(*members),
                                         os.path.join(self.dir, f"target{number}"))
                self.assertEqual([], os.listdir(outside))

    def test_the_client_refuses_to_send_a_link(self) -> None:
        self.write("given/main.py")
        os.symlink("/etc/passwd", os.path.join(self.dir, "given", "secret"))
        with self.assertRaisesRegex(UsageError, "secret: not a file nor a folder"):
            cluster_tasks.archive(os.path.join(self.dir, "given"))

    def test_the_client_sends_a_bounded_solution_only(self) -> None:
        """Past SENT_BYTES in all (a sparse file: refused before its bytes are read) or
        SENT_MEMBERS files and folders, a folder or file is refused; at the limits it goes."""
        def sparse(name: str, size: int) -> str:
            path = self.write(name)
            os.truncate(path, size)
            return path
        many = os.path.join(self.dir, "many")
        for number in range(cluster_tasks.SENT_MEMBERS - 1):  # With the folder itself.
            self.write(f"many/{number}")
        cluster_tasks.archive(many)
        self.write("many/one-more")
        sparse("big/a", cluster_tasks.SENT_BYTES // 2)
        sparse("big/b", cluster_tasks.SENT_BYTES // 2 + 1)
        single = sparse("single", cluster_tasks.SENT_BYTES + 1)
        for name, send in (("many", cluster_tasks.archive), ("big", cluster_tasks.archive),
                           ("single", cluster_tasks.read_solution)):
            with self.subTest(name):
                with self.assertRaisesRegex(UsageError, f"{name}: a solution sent to a cluster "
                                            "holds at most 64M in 10000 files and folders"):
                    send(os.path.join(self.dir, name))
        os.truncate(single, cluster_tasks.SENT_BYTES)
        self.assertEqual(cluster_tasks.SENT_BYTES, len(cluster_tasks.read_solution(single)))


class StubJudge:
    """What a judging process runs, in place of runs.Judge: a run that takes its box user and
    says which it was, or one that ends its judging process, or fails, as its test's name says;
    and the box users lent to it."""

    def __init__(self, users: box_users.BoxUsers) -> None:
        self.checkers = mock.Mock(setup=CheckerSetup())
        self.sandbox = mock.Mock(users=users)
        self.stopping = False

    def judge(self, entry: Entry, test: Test) -> Result:
        if test.name == "dies":
            os._exit(9)
        if test.name == "fails":
            raise KitFailure("Tiklim failed with status 3")
        identity = self.sandbox.users.take()
        self.sandbox.users.give_back(identity)
        return Result(test, Verdict.ACCEPTED, 1, detail=f"as {identity.uid}")

    def use_checker(self, setup: CheckerSetup) -> None:
        self.checkers.setup = setup

    def stop(self) -> None:
        self.stopping = True


def kill_and_wait(pid: int) -> None:
    """PID killed, and seen dead (a zombie of this process's, not waited for)."""
    os.kill(pid, signal.SIGKILL)
    while True:
        with open(f"/proc/{pid}/stat") as file:
            if file.read().rsplit(")", 1)[1].split()[0] == "Z":
                return


class JudgingProcessesTest(TempFolder):
    """Runs judged in judging processes come back as they were judged there, with the box users
    lent to them given back; a judging process that ends under a run makes it a judging error,
    one that ended before it gets no run."""

    def start(self, count: int) -> Tuple[judging_processes.JudgingProcesses, Entry]:
        users = box_users.BoxUsers(1900000000, [1900000001, 1900000002], [])
        helpers = judging_processes.JudgingProcesses(cast(Judge, StubJudge(users)), count)
        self.addCleanup(helpers.close)
        return helpers, Entry(Solution(self.write("s"), "s"), self.dir)

    def test_results_failures_and_a_process_that_dies(self) -> None:
        helpers, entry = self.start(2)
        users = helpers.users
        assert users is not None
        tests = [Test(name, "", "", number)
                 for number, name in enumerate(("a", "b", "dies", "c"), 1)]
        results = [helpers.judge(entry, test) for test in tests]
        self.assertEqual([Verdict.ACCEPTED, Verdict.ACCEPTED, Verdict.JUDGING_ERROR,
                          Verdict.ACCEPTED], [result.verdict for result in results])
        self.assertEqual({"as 1900000001", "as 1900000002"},
                         {result.detail for result in results[:2]})
        self.assertEqual("its judging process ended with status 9", results[2].detail)
        for name in ("score.txt", "Tiklim.Txt"):  # For the tally, as a cluster's lost run.
            with open(os.path.join(self.dir, "runs", "3", name)) as file:
                self.assertEqual("0", file.read().split()[0])
        self.assertTrue(all(result.test is test for result, test in zip(results, tests)))
        # The dead one's box user is never lent again; the other's came back.
        self.assertEqual(1, users.free.qsize())
        self.assertEqual(1, len(helpers.helpers))
        with self.assertRaisesRegex(KitFailure, "^Tiklim failed with status 3$"):
            helpers.judge(entry, Test("fails", "", "", 5))
        self.assertEqual(1, users.free.qsize())

    def test_one_ended_while_idle_gets_no_run(self) -> None:
        helpers, entry = self.start(2)
        idle = helpers.idle[-1]  # The next one taken.
        kill_and_wait(idle.pid)
        result = helpers.judge(entry, Test("a", "", "", 1))
        self.assertEqual(Verdict.ACCEPTED, result.verdict, result.detail)
        self.assertNotIn(idle, helpers.helpers)
        kill_and_wait(helpers.helpers[0].pid)
        with self.assertRaisesRegex(KitFailure, "every judging process has ended"):
            helpers.judge(entry, Test("b", "", "", 2))


class CertificateRoleTest(unittest.TestCase):
    def test_the_role_is_the_common_name_of_ours(self) -> None:
        def subject(name: str) -> Dict[str, object]:
            return {"subject": ((("organizationName", "x"),), (("commonName", name),))}
        for name, role in (("kit-judge worker", "worker"), ("kit-judge client", "client"),
                           ("kit-judge scheduler", "scheduler"), ("kit-judge root", None),
                           ("kit-judge worker x", None), ("worker", None)):
            self.assertEqual(role, cluster_roles.role_of(subject(name)), name)
        self.assertIsNone(cluster_roles.role_of(None))

    def test_what_each_role_may_ask(self) -> None:
        scheduler, worker = cluster_roles.SCHEDULER_SERVES, cluster_roles.WORKER_SERVES
        self.assertIn("update_graph", scheduler["client"])
        self.assertNotIn("register-worker", scheduler["client"])
        self.assertIn("register-worker", scheduler["worker"])
        for op in ("register-client", "broadcast", "run_function", "scatter"):
            self.assertNotIn(op, scheduler["worker"], op)
        self.assertNotIn("scheduler", scheduler)
        self.assertIn("get_data", worker["worker"])
        for op in ("run", "connection_stream", "compute-task"):
            self.assertNotIn(op, worker["worker"], op)
        self.assertIn("run", worker["scheduler"])
        self.assertNotIn("client", worker)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(importlib.util.find_spec("distributed"), "python3-distributed is not here")
class LostRunTest(TempFolder):
    """A run whose outcome the cluster loses (Dask answers None) is asked for again, after a
    pause, until it has an answer; lost every time, it is a judging error, not a failure of the
    whole session."""

    def judged(self, answers: List[object]) -> Tuple[object, int]:
        from kit_judge import cluster
        test_file = self.write("1.in")
        client = mock.MagicMock()
        client.scheduler_info.return_value = {}
        judge = cluster.ClusterJudge(cast(cluster_tasks.WorkerSettings, mock.Mock(session="s")),
                                     [Test("1", test_file, test_file, 1)], client, mock.Mock())
        client.submit.reset_mock()  # The test's data held.
        work = tempfile.mkdtemp(dir=self.dir)
        os.mkdir(os.path.join(work, "runs"))
        entry = Entry(Solution(self.write("s"), "s"), work)
        with mock.patch.object(judge, "remote_of", return_value=mock.Mock(data="d", index=0)), \
                mock.patch.object(judge, "contents", return_value={}), \
                mock.patch.object(judge, "watch"), \
                mock.patch.object(judge, "outcome", side_effect=answers), \
                mock.patch.object(cluster, "LOST_RUN_PAUSE_SECONDS", 0):
            try:
                answer: object = judge.judge(entry, Test("1", test_file, test_file, 1))
            except KitFailure as failure:
                answer = failure
        self.work = work
        return answer, client.submit.call_count

    def test_asked_again_until_answered_then_a_judging_error(self) -> None:
        from kit_judge.cluster import RUN_ATTEMPTS
        result, asked = self.judged([None] * RUN_ATTEMPTS)
        assert isinstance(result, Result)
        self.assertEqual((Verdict.JUDGING_ERROR, RUN_ATTEMPTS), (result.verdict, asked))
        self.assertEqual(f"the cluster lost its outcome {RUN_ATTEMPTS} times", result.detail)
        with open(os.path.join(self.work, "runs", "1", "score.txt")) as file:
            self.assertEqual("0", file.read().split()[0])
        failure, asked = self.judged([None, "what"])  # Asked no more once it has an answer.
        self.assertEqual(2, asked)
        self.assertRegex(str(failure), "^the cluster answered the run of s on test 1 with str")
