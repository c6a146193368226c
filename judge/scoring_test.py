# Scoring problems: the grading of runs over a tree of groups (tables of cases for the default
# grader's modes, on_reject and the 2023-07 scoring map), a validator's score files, the
# testdata.yaml files refused, and end to end, one problem in both formats judged to the same
# scores, shown in the table, the JSON, the CSV, the session record and the page.
import csv
import dataclasses
import json
import os
import re
import unittest
from typing import Dict, List, Optional, Tuple, Union

from kit_judge.errors import UsageError
from kit_judge.layouts import find_tests
from kit_judge.problem import read_problem
from kit_judge.scoring import (AC, JE, RTE, TLE, WA, Graded, Grading, Group, Model, Rule, Run,
                               ValidatorScores, grade, validator_score)
from kit_judge.testdata import grading_of, read_group_settings
from kit_judge_test import Case, bwrap_works, write

Items = Tuple[Union[Group, int], ...]


def graded_of(model: Model, group: Group, runs: Dict[int, Run]) -> Graded:
    whole = grade(Grading(model, group, ValidatorScores.ALLOWED), runs)
    assert whole is not None
    return whole.root


def runs_of(*verdicts: str) -> Dict[int, Run]:
    return {number: Run(verdict) for number, verdict in enumerate(verdicts, 1)}


class DefaultGraderTest(unittest.TestCase):
    """One group of the grading keys over its tests' verdicts: its verdict, its score, and the
    tests it counted."""

    def test_modes_and_on_reject(self) -> None:
        ten = Rule(accept_score=10.0, reject_score=1.0)
        every = dataclasses.replace(ten, on_reject_break=False)
        rows: List[Tuple[str, Rule, Tuple[str, ...], str, float, Tuple[int, ...]]] = [
            # name, rule, verdicts, verdict, score, counted
            ("break stops at the first not accepted", ten, (AC, WA, AC), WA, 11, (1, 2)),
            ("continue counts them all", every, (AC, WA, AC), WA,
             21, (1, 2, 3)),
            ("worst error, whatever the order", Rule(on_reject_break=False),
             (WA, TLE, AC), TLE, 1, (1, 2, 3)),
            ("first error", Rule(on_reject_break=False, verdict="first_error"),
             (WA, RTE), WA, 0, (1, 2)),
            ("always accept", Rule(on_reject_break=False, verdict="always_accept"),
             (WA, WA), AC, 0, (1, 2)),
            ("accepted if any is", Rule(on_reject_break=False, accept_if_any=True),
             (WA, AC), AC, 1, (1, 2)),
            ("min", dataclasses.replace(every, aggregation="min"), (AC, WA), WA, 1,
             (1, 2)),
            ("max", dataclasses.replace(every, aggregation="max"), (WA, AC), WA, 10,
             (1, 2)),
            ("avg", dataclasses.replace(every, aggregation="avg"), (AC, WA, WA), WA, 4,
             (1, 2, 3)),
        ]
        for name, rule, verdicts, verdict, score, counted in rows:
            with self.subTest(name):
                items: Items = tuple(range(1, len(verdicts) + 1))
                got = graded_of(Model.GRADER, Group("data", rule, items), runs_of(*verdicts))
                self.assertEqual((verdict, score, counted),
                                 (got.verdict, got.score, got.counted))

    def test_groups_over_groups(self) -> None:
        # data: sample (scored 0) then secret, whose two groups take the least of their tests.
        sample = Group("data/sample", Rule(accept_score=0, verdict="first_error",
                                           on_reject_break=False), (1,))
        first = Group("data/secret/1", Rule(aggregation="min", accept_score=40), (2, 3))
        second = Group("data/secret/2", Rule(aggregation="min", accept_score=60), (4, 5))
        secret = Group("data/secret", Rule(accept_if_any=True, on_reject_break=False),
                       (first, second))
        root = Group("data", Rule(ignore_sample=True, on_reject_break=False,
                                  range=(0, 100)), (sample, secret))
        grading = Grading(Model.GRADER, root, ValidatorScores.ALLOWED)
        rows = [
            ("right", (AC, AC, AC, AC, AC), AC, 100, True),
            # The sample ignored; the second group fails, the first counts.
            ("partial", (WA, AC, AC, AC, WA), AC, 40, False),
            ("wrong", (WA, WA, WA, WA, WA), WA, 0, False),
            # A judging error anywhere is the whole's.
            ("judging error", (AC, AC, AC, JE, AC), JE, 0, False),
        ]
        for name, verdicts, verdict, score, full in rows:
            with self.subTest(name):
                whole = grade(grading, runs_of(*verdicts))
                assert whole is not None
                self.assertEqual((verdict, score, full),
                                 (whole.verdict, whole.score, whole.fully_accepted))
        # With objective: min, the full score is the range's lower end.
        least = grade(dataclasses.replace(grading, objective="min"), runs_of(AC, AC, AC, AC, AC))
        assert least is not None
        self.assertEqual((0, False), (least.full_score, least.fully_accepted))
        # A validator's score stands for the accept score; a test not run is left out.
        whole = grade(grading, {2: Run(AC, 7.5), 3: Run(AC, 9)})
        assert whole is not None
        self.assertEqual((AC, 7.5, {2: 7.5, 3: 9}),
                         (whole.verdict, whole.score, whole.root.all_test_scores()))


class ScoringMapTest(unittest.TestCase):
    """The 2023-07 scoring map: min groups pass only when every test does, sum groups when one
    does; the greatest score inferred; the whole is data/secret's, with no score where it is
    not accepted."""

    def test_aggregation_and_greatest_scores(self) -> None:
        sample = Group("data/sample", Rule(score=0), (1,))
        first = Group("data/secret/1", Rule(aggregation="min", score=40), (2, 3))
        second = Group("data/secret/2", Rule(aggregation="min", score=60), (4, 5))
        root = Group("data", Rule(), (sample, Group("data/secret", Rule(), (first, second))))
        grading = Grading(Model.SCORING, root, ValidatorScores.ALLOWED)
        rows = [
            ("right", runs_of(AC, AC, AC, AC, AC), AC, 100.0, True),
            ("partial", runs_of(WA, AC, AC, AC, WA), AC, 40.0, False),
            ("wrong", runs_of(WA, WA, WA, WA, WA), WA, 0.0, False),
            # The validator's score multiplies the group's; the least of the group counts.
            ("scored by its validator", {1: Run(AC), 2: Run(AC, 0.5), 3: Run(AC, 0.25),
                                         4: Run(AC), 5: Run(AC)}, AC, 70.0, False),
        ]
        for name, runs, verdict, score, full in rows:
            with self.subTest(name):
                whole = grade(grading, runs)
                assert whole is not None
                self.assertEqual((verdict, score, 100.0, full),
                                 (whole.verdict, whole.score, whole.full_score,
                                  whole.fully_accepted))
        # Passing the sample alone: data/ sums, so it is accepted, but the whole is
        # data/secret's.
        alone = grade(grading, runs_of(AC, WA, WA, WA, WA))
        assert alone is not None
        self.assertEqual((WA, 0.0, AC), (alone.verdict, alone.score, alone.root.verdict))
        secret = graded_of(Model.SCORING, Group("data/secret", Rule(), (first, second)),
                           runs_of(AC, AC, AC, AC, AC))
        self.assertEqual([("data/secret", 100), ("data/secret/1", 40), ("data/secret/2", 60)],
                         [(group.name, group.max_score) for group in secret.every_group()])


class ValidatorScoreTest(Case):
    def test_the_score_files_of_a_validator(self) -> None:
        passed = Grading(Model.GRADER, Group("data", Rule(), ()), ValidatorScores.REQUIRED)
        multiplied = Grading(Model.SCORING, Group("data", Rule(), ()), ValidatorScores.ALLOWED)
        none = Grading(Model.GRADER, Group("data", Rule(), ()), ValidatorScores.NONE)
        rows: List[Tuple[str, Dict[str, str], str, Grading, Optional[float], str]] = [
            ("its score", {"score.txt": "12.5\n"}, AC, passed, 12.5, ""),
            ("an empty file is none", {"score.txt": ""}, AC, multiplied, None, ""),
            ("none where it must give one", {}, AC, passed, None, "wrote no score.txt"),
            ("none needed on a rejected run", {}, WA, passed, None, ""),
            ("a score on a rejected run", {"score.txt": "3"}, WA, passed, None,
             "wrote score.txt for a run it rejected"),
            ("a score the problem takes none of", {"score.txt": "3"}, AC, none, None,
             "gives no scores"),
            ("not a number", {"score.txt": "many"}, AC, passed, None, "holds 'many'"),
            ("a multiplier", {"score_multiplier.txt": "0.5"}, AC, multiplied, 0.5, ""),
            ("no multiplier by the grading keys", {"score_multiplier.txt": "0.5"}, AC, passed,
             None, "wrote no score.txt"),
            ("both", {"score.txt": "1", "score_multiplier.txt": "0.5"}, AC, multiplied, None,
             "both"),
        ]
        for index, (name, files, verdict, grading, score, error) in enumerate(rows):
            with self.subTest(name):
                folder = self.path(f"feedback{index}")
                os.makedirs(folder)
                for file, text in files.items():
                    write(os.path.join(folder, file), text)
                got, said = validator_score(folder, verdict, grading)
                self.assertEqual(score, got)
                if error:
                    self.assertIn(error, said)
                else:
                    self.assertEqual("", said)


class BadGradingTest(Case):
    """A grading key kit-judge cannot grade by is one line naming the file, before anything
    runs."""

    def test_bad_grading_keys(self) -> None:
        legacy, new = "type: scoring\n", "problem_format_version: 2023-07\ntype: scoring\n"
        rows = [
            (legacy, {"data/secret/testdata.yaml": "grader_flags: summ\n"},
             "data/secret/testdata.yaml: grader_flags: 'summ' is not a flag of the default "
             r"grader \(worst_error, .*\); did you mean sum\?"),
            (legacy, {"data/testdata.yaml": "on_reject: stop\n"},
             "data/testdata.yaml: on_reject: 'stop' is not one of break, continue"),
            (legacy, {"data/secret/testdata.yaml": "range: 0\n"},
             "data/secret/testdata.yaml: range: 0 is not two numbers"),
            (legacy, {"data/secret/testdata.yaml": "range: 10 0\n"},
             "data/secret/testdata.yaml: range: '10 0': the least score is above"),
            (legacy, {"data/secret/testdata.yaml": "scoring: {score: 40}\n"},
             "data/secret/testdata.yaml: scoring: not a key of testdata.yaml"),
            # Inherited where it does not hold.
            (legacy, {"data/testdata.yaml": "on_reject: continue\ngrader_flags: ignore_sample\n"},
             r"data/sample: grader_flags: ignore_sample \(from .*/data/testdata.yaml\) holds "
             "only for data/"),
            (legacy, {"data/testdata.yaml": "grader_flags: ignore_sample\n",
                      "data/sample/testdata.yaml": "grader_flags: sum\n",
                      "data/secret/testdata.yaml": "grader_flags: sum\n"},
             "data/testdata.yaml: grader_flags: ignore_sample with on_reject: break"),
            (new, {"data/secret/testdata.yaml": "scoring: {aggregation: max}\n"},
             "data/secret/testdata.yaml: scoring.aggregation: 'max' is not one of sum, min"),
            (new, {"data/secret/a/testdata.yaml": "scoring: {score: 40}\n",
                   "data/secret/testdata.yaml": "accept_score: 3\n"},
             "data/secret/a/testdata.yaml: scoring, and .*/data/secret/testdata.yaml has the "
             "grading keys: a package grades by the 2023-07 scoring map or by the grading keys, "
             "not both"),
        ]
        for index, (problem_yaml, files, message) in enumerate(rows):
            with self.subTest(message):
                root = self.path(f"package{index}")
                write(os.path.join(root, "problem.yaml"), problem_yaml)
                for name in ("sample/1", "secret/a/1"):
                    write(os.path.join(root, "data", name + ".in"), "1\n")
                    write(os.path.join(root, "data", name + ".ans"), "1\n")
                for name, text in files.items():
                    write(os.path.join(root, name), text)
                with self.assertRaisesRegex(UsageError, re.escape(root + "/") + message):
                    problem = read_problem(root)
                    groups = read_group_settings(root, find_tests(root), problem.format,
                                                 problem.scoring)
                    grading_of(problem, groups.tests, groups)
        # End to end: before any run, exit 2.
        write(self.path("package0", "submissions", "accepted", "cat"), "#!/bin/sh\ncat\n",
              0o755)
        result = self.kit_judge("--package", self.path("package0"))
        self.assertEqual(2, result.returncode, result.stderr)
        self.assertIn("did you mean sum?", result.stderr)


# Two groups of the sum of two numbers: small numbers (40 points), then large ones (60).
TESTS = {"sample/1": ("1 2\n", "3\n"), "secret/group1/1": ("2 2\n", "4\n"),
         "secret/group1/2": ("5 7\n", "12\n"), "secret/group2/1": ("200 300\n", "500\n"),
         "secret/group2/2": ("1000 5\n", "1005\n")}
SUBMISSIONS = {
    "accepted/right": "#!/bin/sh\nread a b; echo $((a + b))\n",
    "partially_accepted/small": "#!/bin/sh\nread a b\n"
                                "if [ $a -lt 100 ]; then echo $((a + b)); else echo 0; fi\n",
    "wrong_answer/wrong": "#!/bin/sh\nread a b; echo $((a - b))\n"}
# The same scores, by the grading keys (the legacy format) and by the 2023-07 scoring maps.
LEGACY = {"problem.yaml": "type: scoring\n",
          "data/testdata.yaml": "on_reject: continue\ngrader_flags: ignore_sample\n"
                                "range: 0 100\n",
          "data/sample/testdata.yaml": "accept_score: 0\ngrader_flags: first_error\n",
          "data/secret/testdata.yaml": "grader_flags: accept_if_any_accepted\n",
          "data/secret/group1/testdata.yaml": "on_reject: break\naccept_score: 40\n"
                                              "grader_flags: min\nrange: 0 40\n",
          "data/secret/group2/testdata.yaml": "on_reject: break\naccept_score: 60\n"
                                              "grader_flags: min\nrange: 0 60\n"}
NEW = {"problem.yaml": "problem_format_version: 2023-07\ntype: scoring\n",
       "data/secret/group1/testdata.yaml": "scoring:\n  score: 40\n",
       "data/secret/group2/testdata.yaml": "scoring:\n  score: 60\n"}


class ScoringPackageTest(Case):
    def package(self, name: str, files: Dict[str, str]) -> str:
        root = self.path(name)
        for test, (question, answer) in TESTS.items():
            write(os.path.join(root, "data", test + ".in"), question)
            write(os.path.join(root, "data", test + ".ans"), answer)
        for path, text in SUBMISSIONS.items():
            write(os.path.join(root, "submissions", path), text, 0o755)
        for path, text in files.items():
            write(os.path.join(root, path), text)
        return root

    def test_one_problem_in_both_formats_scores_the_same(self) -> None:
        scores = {}
        for name, files in (("legacy", LEGACY), ("new", NEW)):
            with self.subTest(name):
                root = self.package(name, files)
                work = self.path(name + "-work")
                verdicts, result = self.judged("-t", "2", "-w", work, "--csv",
                                               self.path(name + ".csv"), "--html",
                                               self.path(name + ".html"), "--package", root)
                self.assertRegex(result.stdout, r"(?m)^Scoring: ")
                # The partial solution's footer: its groups, then its score.
                self.assertRegex(result.stdout, re.compile(
                    r"Total: 30 of 50 points.*\n(Group data: AC, score 40 of 100\n)"
                    r"(.*\n)*?Group data/secret/group1: AC, score 40 of 40, tests 2, 3\n"
                    r"Group data/secret/group2: WA, score 0 of 60, tests 4.*\n"
                    r"Score: 40 of 100, AC\nExpected partially_accepted: agrees"))
                self.assertNotIn("not applied by kit-judge", result.stderr)
                with open(os.path.join(work, "session.json")) as file:
                    record = json.load(file)
                scores[name] = {
                    solution["solution"]: (solution["score_verdict"], solution["score"],
                                           solution["full_score"], solution["agrees"],
                                           {group["group"]: (group["verdict"], group["score"])
                                            for group in solution["groups"]})
                    for solution in record["solutions"]}
                # Each test's group and score, in the JSON and the CSV alike.
                self.assertEqual(("data/secret/group2", 0),
                                 (verdicts["partially_accepted/small"]["secret/group2/1"]
                                  ["group"], verdicts["partially_accepted/small"]
                                  ["secret/group2/1"]["test_score"]))
                with open(self.path(name + ".csv")) as file:
                    rows = {(row["solution"], row["name"]): row for row in csv.DictReader(file)}
                self.assertEqual(("data/secret/group1", "40.0"), (
                    rows["accepted/right", "secret/group1/2"]["group"],
                    rows["accepted/right", "secret/group1/2"]["test_score"]))
                with open(self.path(name + ".html")) as file:
                    page = file.read()
                self.assertRegex(page, r'<tr data-scores="partially_accepted/small">'
                                       r'.*data-score="40.0"')
        groups = {"data": (AC, 40.0), "data/sample": (AC, 0.0), "data/secret": (AC, 40.0),
                  "data/secret/group1": (AC, 40.0), "data/secret/group2": (WA, 0.0)}
        self.assertEqual((AC, 40.0, 100.0, True, groups),
                         scores["new"]["partially_accepted/small"])
        self.assertEqual(scores["legacy"], scores["new"])
        self.assertEqual((AC, 100.0), scores["new"]["accepted/right"][:2])
        self.assertEqual((WA, 0.0), scores["new"]["wrong_answer/wrong"][:2])

    def test_on_reject_both_ways_and_a_validators_scores(self) -> None:
        # The validator scores a run by the number it printed; each group sums its tests.
        validator = ("#!/bin/sh\nread got\n[ \"$got\" = -1 ] && exit 43\n"
                     "echo \"$got\" > \"$3/score.txt\"; exit 42\n")
        tests = {"secret/1": ("5\n", "5\n"), "secret/2": ("-1\n", "-1\n"),
                 "secret/3": ("7\n", "7\n")}
        for on_reject, score, counted in (("continue", 12.0, [1, 2, 3]), ("break", 5.0, [1, 2])):
            with self.subTest(on_reject):
                root = self.path(on_reject)
                for test, (question, answer) in tests.items():
                    write(os.path.join(root, "data", test + ".in"), question)
                    write(os.path.join(root, "data", test + ".ans"), answer)
                write(os.path.join(root, "problem.yaml"),
                      "type: scoring\nvalidation: custom score\n")
                write(os.path.join(root, "data", "secret", "testdata.yaml"),
                      f"on_reject: {on_reject}\n")
                write(os.path.join(root, "output_validators", "score.sh"), validator, 0o755)
                write(os.path.join(root, "submissions", "wrong_answer", "echo"),
                      "#!/bin/sh\ncat\n", 0o755)
                work = self.path(on_reject + "-work")
                verdicts, result = self.judged("-t", "2", "-w", work, "--package", root)
                self.assertIn(f"Score: {score:g}, WA", result.stdout)
                with open(os.path.join(work, "session.json")) as file:
                    solution = json.load(file)["solutions"][0]
                secret = next(group for group in solution["groups"]
                              if group["group"] == "data/secret")
                self.assertEqual((WA, score, counted),
                                 (secret["verdict"], secret["score"], secret["tests_counted"]))
                self.assertEqual(5.0, verdicts["wrong_answer/echo"]["secret/1"]
                                 ["test_score"])
        # A score that is no number is the validator's fault.
        write(os.path.join(self.path("break"), "submissions", "wrong_answer", "echo"),
              "#!/bin/sh\necho many\n", 0o755)
        verdicts, result = self.judged("-t", "2", "--package", self.path("break"), status=1)
        self.assertEqual("checker error",
                         verdicts["wrong_answer/echo"]["secret/1"]["verdict"])
        self.assertIn("the output validator's score.txt holds 'many', not a number",
                      result.stdout)
        self.assertIn("Score: 0, JE", result.stdout)

@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedScoringPackageTest(ScoringPackageTest):
    """The same in the box, where the validator's score files are bound one by one."""
    sandbox = True


if __name__ == "__main__":
    unittest.main()
