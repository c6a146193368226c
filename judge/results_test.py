# End-to-end tests of what a session's results files say beyond the verdicts: the wall time of
# each run, the checker's message as text, a package solution's expected verdict and agreement
# on each row, the session record beside the results, and the names of solutions that share a
# base name.
import csv
import json
import os
import re
import unittest
from unittest import mock

from kit_judge_test import A, SOLUTIONS, TL, WA, Case, write, write_test
from kit_judge.entries import Entry
from kit_judge.layouts import Test
from kit_judge.options import parse_options
from kit_judge.printer import TablePrinter
from kit_judge.runs import Result
from kit_judge.solutions import Solution, distinct_labels
from kit_judge.tallies import TallyState
from kit_judge.verdicts import Verdict

# Sleeps on the test whose first number is 2, long enough to see in its wall time.
SLEEPY = "#!/bin/sh\nread a b; [ $a = 2 ] && sleep 0.4; echo $((a + b))\n"


class ResultsFilesTest(Case):
    def make_tests(self) -> str:
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        write_test(tests, "2", "2 2\n", "4\n")
        return tests

    def test_wall_time_checker_message_and_session_record(self) -> None:
        tests = self.make_tests()
        # Two solutions called sum, in two folders.
        right = self.solution(os.path.join("a", "sum"), SLEEPY)
        wrong = self.solution(os.path.join("b", "sum"), SOLUTIONS["wrong"])
        work = self.path("work")
        verdicts, result = self.judged("-t", "18T", "-w", work, tests, right, wrong)
        self.assertEqual({"a/sum": [A, A], "b/sum": [WA, WA]},
                         {name: [rows[test]["verdict"] for test in ("1", "2")]
                          for name, rows in verdicts.items()})
        self.assertIn("Judging " + right, result.stdout)
        self.assertTrue(os.path.isfile(os.path.join(work, "a", "sum.session", "summary.txt")))
        slept, quick = verdicts["a/sum"]["2"], verdicts["a/sum"]["1"]
        # Its own run's time, in ms: not the ticks (0 for 0.4 s), and the quick run's shorter.
        self.assertGreaterEqual(slept["wall_ms"], 400)
        self.assertLess(quick["wall_ms"], slept["wall_ms"])
        # Vercomp's message, written in the DOS Cyrillic code page, as text.
        self.assertIn("неверный", verdicts["b/sum"]["1"]["checker_message"])
        self.assertEqual("OK", quick["checker_message"])
        self.assertEqual((None, None), (quick["expected"], quick["agrees"]))
        with open(os.path.join(work, "b", "sum.session", "results.csv"),
                  encoding="utf-8") as file:
            rows = list(csv.DictReader(file))
        self.assertEqual(verdicts["b/sum"]["2"]["checker_message"], rows[1]["checker_message"])
        self.assertEqual(str(verdicts["b/sum"]["2"]["wall_ms"]), rows[1]["wall_ms"])
        # The session record, in the work folder and beside --json.
        for path in (os.path.join(work, "session.json"), self.path("all.session.json")):
            with open(path) as file:
                record = json.load(file)
            self.assertEqual(("whole", 18, 2, "NAME.in and NAME.ans", 1 << 30), (
                record["state"], record["budget_ticks"], record["tests"],
                record["tests_format"], record["limits"]["memory_bytes"]))
            self.assertIn(record["memory_limited_by"],
                          ("cgroup v2", "cgroup v1", "rlimit (RLIMIT_AS)"))
            self.assertRegex(record["kit_judge_version"], r"^\d+\.\d+")
            self.assertEqual([("a/sum", 20, "whole"), ("b/sum", 0, "whole")],
                             [(solution["solution"], solution["points"], solution["state"])
                              for solution in record["solutions"]])

    def test_a_package_row_says_what_was_expected_and_whether_it_agrees(self) -> None:
        root = self.path("package")
        write_test(os.path.join(root, "data", "secret"), "1", "1 2\n", "3\n")
        write_test(os.path.join(root, "data", "secret"), "2", "200 2\n", "202\n")
        write(os.path.join(root, "submissions", "accepted", "right"), SOLUTIONS["right"], 0o755)
        # Slow on test 2, and filed as a wrong answer.
        write(os.path.join(root, "submissions", "wrong_answer", "slow"), SOLUTIONS["slow"],
              0o755)
        verdicts, _ = self.judged("-t", "18T", "--package", root, status=1)
        slow = verdicts["wrong_answer/slow"]
        self.assertEqual(("wrong_answer", False, TL), (slow["secret/2"]["expected"],
                                                      slow["secret/2"]["agrees"],
                                                      slow["secret/2"]["verdict"]))
        # Ended at the budget: its wall time is the budget's, about a second.
        self.assertGreaterEqual(slow["secret/2"]["wall_ms"], 900)
        self.assertEqual(("accepted", True), (verdicts["accepted/right"]["secret/1"]["expected"],
                                              verdicts["accepted/right"]["secret/1"]["agrees"]))
        with open(self.path("all.session.json")) as file:
            record = json.load(file)
        self.assertEqual(("data/sample and data/secret", True, "legacy format"),
                         (record["tests_format"], record["package"], record["package_format"]))


class ChoosingTest(Case):
    def test_some_solutions_over_some_tests_and_every_result_in_csv(self) -> None:
        tests = self.path("tests")
        for number in range(1, 13):
            write_test(tests, str(number), f"{number} 1\n", f"{number + 1}\n")
        paths = [self.solution(name) for name in ("right", "wrong", "words")]
        all_csv = self.path("all.csv")
        verdicts, result = self.judged("--solutions", "w*", "--tests", "1?", "--tests", "3",
                                       "--csv", all_csv, tests, *paths)
        # Tests 3, 10, 11 and 12, numbered again from 1; the solutions whose names match.
        self.assertEqual({"wrong": ["3", "10", "11", "12"], "words": ["3", "10", "11", "12"]},
                         {name: list(rows) for name, rows in verdicts.items()})
        self.assertEqual([1, 2, 3, 4], [row["test"] for row in verdicts["wrong"].values()])
        self.assertNotIn("Judging " + paths[0], result.stdout)
        with open(all_csv, encoding="utf-8") as file:
            rows = list(csv.DictReader(file))
        self.assertEqual([("wrong", "3", WA)] + [("wrong", name, WA) for name in ("10", "11",
                                                                               "12")],
                         [(row["solution"], row["name"], row["verdict"]) for row in rows][:4])
        self.assertEqual(8, len(rows))
        for arguments, said in ((["--solutions", "nothing*"], "--solutions nothing*: none of "
                                 "the 3 solutions matches (right, wrong, words)"),
                                (["--tests", "99"], "--tests 99: none of the 12 tests matches")):
            refused = self.kit_judge(*arguments, tests, *paths)
            self.assertEqual((2, f"kit-judge: {said}\n"), (refused.returncode, refused.stderr))


class VersionTest(Case):
    def test_one_version_in_the_tool_its_manual_and_the_build(self) -> None:
        top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        with open(os.path.join(top, "CMakeLists.txt")) as file:
            found = re.search(r"project\(\w+ VERSION ([\d.]+)", file.read())
        if found is None:
            self.fail("no project() VERSION in CMakeLists.txt")
        version = found.group(1)
        result = self.kit_judge("--version")
        self.assertEqual((0, f"kit-judge {version}\n"), (result.returncode, result.stdout))
        with open(os.path.join(top, "doc", "man", "kit-judge.1")) as file:
            manual = file.read()
        self.assertIn(f'"judging kit {version}"', manual.split("\n")[0])
        # Every option of --help is in the manual page, as an option's entry.
        helped = set(re.findall(r"^  (-[-\w]+)", self.kit_judge("--help").stdout, re.M))
        entries = set(re.findall(r"^\.B[IR]? (\\?-[-\\\w]+)", manual, re.M))
        self.assertEqual(set(), {option for option in helped
                                 if option.replace("-", "\\-") not in entries})


class TimeLeftTest(unittest.TestCase):
    def test_the_time_left_goes_by_each_solutions_own_runs(self) -> None:
        tests = [Test(str(number), "in", "ans", number) for number in range(1, 11)]
        quick, unstarted, slow = (Entry(Solution(f"/{name}", name), f"/{name}.session")
                                  for name in ("quick", "new", "slow"))
        # quick: two runs of 0.1 s, 8 left; slow: one of 1 s, 9 left; new: none yet, 10 left,
        # at the mean of all the runs so far, 0.4 s.
        quick.results = [Result(test, Verdict.ACCEPTED, 2, wall_ms=100) for test in tests[:2]]
        states = {"quick": TallyState(), "new": TallyState(), "slow": TallyState()}
        states["slow"].done[1] = Result(tests[0], Verdict.ACCEPTED, 18, wall_ms=1000)
        judge = mock.Mock(runs_at_once=None)  # -j says how many at once.
        printer = TablePrinter(parse_options(["tests", "quick"]), tests, "tests",
                               [quick, unstarted, slow], judge, mock.Mock(),
                               lambda entry: states[entry.solution.label], lambda _: 10, jobs=2)
        left = printer.seconds_left()
        if left is None:
            self.fail("no time left was estimated")
        self.assertAlmostEqual((8 * 0.1 + 10 * 0.4 + 9 * 1.0) / 2, left)
        judge.runs_at_once = 6  # A cluster's slots, whatever -j (its threads) is.
        self.assertAlmostEqual((8 * 0.1 + 10 * 0.4 + 9 * 1.0) / 6, printer.seconds_left() or 0)
        printer.entries = [unstarted]
        self.assertIsNone(printer.seconds_left())


class DistinctLabelsTest(unittest.TestCase):
    def test_solutions_that_share_a_base_name_are_told_apart_by_their_folders(self) -> None:
        cases = [
            (["/x/a/sum.c", "/x/b/sum.c", "/y/other.c"], ["a/sum.c", "b/sum.c", "other.c"]),
            (["/p/q/a/s", "/r/q/a/s"], ["p/q/a/s", "r/q/a/s"]),
            (["/sum.c", "/a/sum.c"], ["sum.c", "a/sum.c"]),
            # The same path twice: nothing tells them apart but a number.
            (["/x/a/sum.c", "/x/a/sum.c"], ["sum.c", "sum.c-2"]),
        ]
        for paths, labels in cases:
            self.assertEqual(labels, distinct_labels(paths), paths)


if __name__ == "__main__":
    unittest.main()
