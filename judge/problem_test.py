# Unit tests of a package's settings: the problem.yaml files refused, each with its one line, the
# record that each format's keys make, the time rule, and the settings of test groups.
import os
import re
import shutil
import tempfile
import unittest
from typing import List, Optional, Tuple

from kit_judge import timing
from kit_judge.entries import Entry
from kit_judge.errors import UsageError
from kit_judge.layouts import Test
from kit_judge.problem import Format, Problem, ProblemType, Validation, read_problem
from kit_judge.runs import Result
from kit_judge.solutions import Solution
from kit_judge.testdata import input_flags, output_flags, read_group_settings
from kit_judge.verdicts import Verdict

V2023 = "problem_format_version: 2023-07\n"


class PackageFolder(unittest.TestCase):
    def setUp(self) -> None:
        self.root = tempfile.mkdtemp(prefix="packages-problem-test-")
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, name: str, text: str) -> str:
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)
        return path


class RefusedProblemYamlTest(PackageFolder):
    def test_each_fault_is_one_line_naming_the_file_and_the_key(self) -> None:
        rows: List[Tuple[str, str]] = [
            # Misspelt keys, with the nearest key of their mapping.
            ("limits:\n  memroy: 64\n", "limits.memroy: not a key of problem.yaml in the legacy "
                                       "format; did you mean limits.memory?"),
            ("limits:\n  time_mulitplier: 3\n", "did you mean limits.time_multiplier?"),
            ("limit:\n  memory: 64\n", "limit: not a key of problem.yaml in the legacy format; "
                                       "did you mean limits?"),
            ("validaton: custom\n", "validaton: not a key of problem.yaml in the legacy format; "
                                    "did you mean validation?"),
            ("colour: blue\n", "colour: not a key of problem.yaml in the legacy format"),
            # A key of the other format.
            (V2023 + "validator_flags: case_sensitive\n",
             "validator_flags: not a key of problem.yaml in the 2023-07 format"),
            ("limits:\n  time_limit: 2\n", "limits.time_limit: not a key of problem.yaml in the "
                                           "legacy format"),
            # Values of the wrong type or range.
            ("validation: fancy\n", "validation: 'fancy' is not default, or custom followed by "
                                    "interactive, score or both"),
            ("validation: default interactive\n", "validation: 'default interactive' is not"),
            ("limits:\n  memory: lots\n", "limits.memory: 'lots' is not a whole number"),
            ("limits:\n  memory: 0.5\n", "limits.memory: 0.5 is not a whole number"),
            ("limits:\n  time_multiplier: -2\n", "limits.time_multiplier: -2 must be over 0"),
            ("limits: 64\n", "limits: 64 is not a mapping"),
            ("validator_flags: [a, b]\n", "validator_flags: [a, b] is not a string"),
            ("type: interactive\n", "type: 'interactive' is not one of pass-fail, scoring"),
            ("uuid: 12-34\n", "uuid: '12-34' is not a UUID"),
            (V2023 + "uuid:\n", "uuid: null is not a string"),
            ("license:\n", "license: null is not a string"),
            (V2023 + "limits:\n  time_multipliers:\n    ac_to_time_limit: 0.5\n",
             "limits.time_multipliers.ac_to_time_limit: 0.5 must be at least 1"),
            (V2023 + "type: [pass-fail, scoring]\n", "type: a problem is pass-fail or scoring"),
            (V2023 + "type: batch\n", "type: 'batch' is not one of pass-fail, scoring"),
            (V2023 + "limits:\n  time_limit: .inf\n", "limits.time_limit: .inf is not a number"),
            ("problem_format_version: 2025-09\n", "problem_format_version: '2025-09' is not a "
                                                  "format kit-judge reads (legacy, 2023-07"),
            # YAML that does not parse, or is no mapping.
            ("limits:\n memory: 64\n  output: 8\n", "line 3, column 9: not YAML"),
            ("name: 'unclosed\n", "not YAML that kit-judge reads"),
            ("limits:\n\tmemory: 64\n", "line 2, column 1: not YAML that kit-judge reads"),
            ("validation: custom\nvalidation: default\n", "line 2, column 1: not YAML that "
                                                          "kit-judge reads: 'validation' given "
                                                          "again (first on line 1)"),
            ("- validation\n", "not a mapping of keys to values (a list)"),
            # What kit-judge cannot judge, and a validator that is not there.
            ("validation: custom interactive\n", "custom validation, and no output_validators/"),
            (V2023 + "type: [multi-pass, pass-fail]\n", "a multi-pass problem"),
            ("validation: custom\n", "custom validation, and no output_validators/ folder"),
        ]
        for text, message in rows:
            path = self.write("problem.yaml", text)
            with self.assertRaises(UsageError, msg=text) as caught:
                read_problem(self.root)
            said = str(caught.exception)
            self.assertIn(message, said, text)
            self.assertNotIn("\n", said, text)
            self.assertTrue(said.startswith(path if "validators/" not in message
                                            else self.root), text)

    def test_a_time_limit_file_that_holds_no_time(self) -> None:
        for text in ("fast\n", "0\n", "-1\n", "nan\n"):
            path = self.write(".timelimit", text)
            with self.assertRaisesRegex(UsageError, "is not a time limit in seconds", msg=text):
                read_problem(self.root)
            self.assertTrue(os.path.isfile(path))


class ProblemRecordTest(PackageFolder):
    def test_both_formats_read_into_one_record(self) -> None:
        self.write("output_validator/check.py", "print()\n")
        legacy = read_problem_of(self, "problem_format_version: legacy\n"
                                 "name: Sum\nauthor:\nsource:\nvalidation: custom\n"
                                 "validator_flags: float_tolerance 1e-6\n"
                                 "limits:\n  memory: 512\n  output: '8'\n  code: 64\n"
                                 "  time_multiplier: 3\n  time_safety_margin: 1.5\n"
                                 "grading:\n  objective: min\n  show_test_data_groups: true\n"
                                 "keywords: sums easy\n")
        self.assertEqual((Format.LEGACY, "legacy format"), (legacy.format, legacy.described()))
        self.assertEqual(frozenset({ProblemType.PASS_FAIL}), legacy.types)
        self.assertEqual(Validation.CUSTOM, legacy.validation)
        self.assertEqual(("float_tolerance", "1e-6"), legacy.validator_flags)
        self.assertIsNotNone(legacy.validator)
        self.assertEqual((512, 8), (legacy.memory_mib, legacy.output_mib))
        self.assertEqual((3, 1.5, None), (legacy.time.multiplier, legacy.time.safety_margin,
                                          legacy.time.limit))
        self.assertEqual(("limits.code", "grading.objective"), legacy.ignored)

        new = read_problem_of(self, "problem_format_version: 2023-07-draft\n"
                              "name: {en: Sum, sv: Summa}\n"
                              "uuid: 8ee7605a-ebc5-4a2c-9ad0-3ee39eb8a04f\n"
                              "type: [pass-fail]\ncredits: {authors: [A. Setter]}\n"
                              "source: [{name: NWERC, url: 'https://example.org'}]\n"
                              "embargo_until: 2030-01-01\nkeywords: [sums, easy]\n"
                              "limits:\n  memory: 512\n  output: 8\n  time_limit: 0.5\n"
                              "  time_multipliers: {ac_to_time_limit: 3, time_limit_to_tle: 1.5}"
                              "\n  validation_passes: 3\nallow_file_writing: false\n")
        self.assertEqual((Format.V2023_07, "2023-07 format (problem_format_version: "
                          "2023-07-draft)"), (new.format, new.described()))
        self.assertEqual(legacy.types, new.types)
        # Custom validation is its folder's being there.
        self.assertEqual(Validation.CUSTOM, new.validation)
        self.assertEqual((512, 8), (new.memory_mib, new.output_mib))
        self.assertEqual((3, 1.5, 0.5, "problem.yaml limits.time_limit"),
                         (new.time.multiplier, new.time.safety_margin, new.time.limit,
                          new.time.limit_from))
        self.assertEqual(("limits.validation_passes", "allow_file_writing"), new.ignored)

    def test_defaults_and_the_time_limit_file(self) -> None:
        self.write(".timelimit", "2.5\n")
        self.write("output_validators/check.py", "print()\n")
        legacy = read_problem(self.root)  # No problem.yaml.
        self.assertEqual((Validation.DEFAULT, (), 5, 2, 2.5, ".timelimit"),
                         (legacy.validation, legacy.validator_flags, legacy.time.multiplier,
                          legacy.time.safety_margin, legacy.time.limit, legacy.time.limit_from))
        self.assertEqual(("output_validators/ (validation is default)",), legacy.ignored)
        new = read_problem_of(self, V2023 + "type: scoring\n")
        self.assertEqual((Validation.DEFAULT, 2, 1.5, 2.5),
                         (new.validation, new.time.multiplier, new.time.safety_margin,
                          new.time.limit))
        self.assertEqual(("output_validators/ (the 2023-07 format's is output_validator/)",),
                         new.ignored)


def read_problem_of(case: PackageFolder, text: Optional[str]) -> Problem:
    if text is not None:
        case.write("problem.yaml", text)
    return read_problem(case.root)


if __name__ == "__main__":
    unittest.main()


class TimeRuleTest(PackageFolder):
    def slowest(self, cpu_ms: Optional[int], wall_ms: Optional[int], ticks: int) -> timing.Slowest:
        entry = Entry(Solution(os.path.join(self.root, "a.py"), "accepted/a.py"), self.root)
        for number, (cpu, wall, tick) in enumerate([(0, 10, 0), (cpu_ms, wall_ms, ticks)], 1):
            entry.results.append(Result(Test(f"secret/{number}", "in", "ans", number),
                                        Verdict.ACCEPTED, tick, cpu_ms=cpu, wall_ms=wall))
        entry.results.append(Result(Test("secret/3", "in", "ans", 3), Verdict.WRONG_ANSWER,
                                    900, cpu_ms=50000, wall_ms=50000))
        found = timing.slowest_run([entry])
        assert found is not None
        return found

    def test_the_limit_from_the_slowest_accepted_runs_cpu_time(self) -> None:
        legacy = read_problem(self.root)
        new = read_problem_of(self, V2023 + "limits:\n  time_resolution: 0.5\n")
        rows: List[Tuple[Problem, Optional[int], Optional[int], int, int, str]] = [
            # A run that waited: 13 ms of CPU time in 2.1 s of wall time counts as 13 ms.
            (legacy, 13, 2100, 38, 18, "the slowest accepted run, accepted/a.py on test "
             "secret/2, took 0.013 s of CPU time (wall time 2.1 s); × time_multiplier 5 is "
             "0.065 s, rounded up to whole ticks, at least 1 s"),
            # Threads: CPU time past the wall time counts as the wall time.
            (legacy, 900, 300, 5, 28, "took 0.3 s of CPU time (wall time 0.3 s); × "
             "time_multiplier 5 is 1.5 s"),
            # No CPU time measured: the wall time.
            (legacy, None, 410, 7, 38, "took 0.41 s of wall time; × time_multiplier 5 is 2.05 s"),
            (new, 610, 700, 12, 28, "× ac_to_time_limit 2 is 1.22 s, rounded up to a multiple "
             "of the time_resolution 0.5 s"),
        ]
        for problem, cpu_ms, wall_ms, ticks, want, how in rows:
            budget = timing.budget_from(problem, self.slowest(cpu_ms, wall_ms, ticks))
            self.assertEqual(want, budget.ticks, how)
            self.assertIn(how, budget.how)
        self.assertEqual("1.5 s (28 ticks)", budget.text)

    def test_a_run_past_the_limit_within_the_margin(self) -> None:
        rows = [(Verdict.ACCEPTED, 20, Verdict.TIME_LIMIT, "past the time limit; accepted "
                 "within the margin"),
                (Verdict.WRONG_ANSWER, 18, Verdict.TIME_LIMIT, "past the time limit; wrong "
                 "answer within the margin"),
                (Verdict.ACCEPTED, 17, Verdict.ACCEPTED, ""),
                (Verdict.TIME_LIMIT, 27, Verdict.TIME_LIMIT, "")]
        for verdict, ticks, want, detail in rows:
            result = Result(Test("1", "in", "ans", 1), verdict, ticks)
            self.assertEqual(verdict if want != verdict else None,
                             timing.at_time_limit(result, 18), verdict)
            self.assertEqual((want, detail), (result.verdict, result.detail), verdict)
        self.assertEqual((36, 1), (timing.seconds_in_ticks(2), timing.seconds_in_ticks(0.01)))
        self.assertEqual((10, 32767), (timing.seconds_in_ticks(0.5),
                                       timing.seconds_in_ticks(5000)))


class GroupSettingsTest(PackageFolder):
    def test_constants_in_testdata_yaml(self) -> None:
        problem = read_problem_of(self, V2023 + "constants:\n  tolerance: 0.05\n"
                                  "  flag: --small\n  count: 3\n")
        self.assertEqual({"tolerance": "0.05", "flag": "--small", "count": "3"},
                         problem.constants)
        self.assertEqual(("constants in the sources of validators and submissions (applied "
                          "in testdata.yaml)",), problem.ignored)
        self.write("data/secret/testdata.yaml",
                   "output_validator_flags: float_tolerance {{tolerance}} {{undefined}}\n"
                   "input_validator_flags: {range: '{{flag}} {{count}}'}\n")
        tests = [Test("secret/1", os.path.join(self.root, "data", "secret", "1.in"), "", 1)]
        self.write("data/secret/1.in", "1\n")
        read = read_group_settings(self.root, tests, problem.format, False, problem.constants)
        # A name that is no constant's is left as it is.
        self.assertEqual((("float_tolerance", "0.05", "{{undefined}}"), ("--small", "3")),
                         (output_flags(read.tests[0]), input_flags(read.tests[0], "range")))
        with self.assertRaisesRegex(UsageError, "constants: '2x' is not a constant's name"):
            read_problem_of(self, V2023 + "constants:\n  2x: 1\n")

    def test_each_group_over_its_parents(self) -> None:
        self.write("data/testdata.yaml", "output_validator_flags: float_tolerance 1e-6\n"
                   "input_validator_flags: --small\n")
        self.write("data/secret/big/testdata.yaml", "input_validator_flags: {range: --big}\n"
                   "on_reject: continue\nrange: 0 10\n")
        self.write("data/sample/testdata.yaml", "range: 0 1\n")
        tests = [Test(name, os.path.join(self.root, "data", name + ".in"), "", number)
                 for number, name in enumerate(("sample/1", "secret/big/2", "secret/3"), 1)]
        for test in tests:
            self.write(os.path.relpath(test.input, self.root), "1\n")
        read = read_group_settings(self.root, tests)
        tests, ignored = read.tests, read.ignored
        self.assertEqual(("testdata.yaml: range (in 2 files)",
                          "data/secret/big/testdata.yaml: on_reject"), ignored)
        flags = {test.name: (output_flags(test), input_flags(test, "range"),
                             input_flags(test, "other")) for test in tests}
        self.assertEqual({"sample/1": (("float_tolerance", "1e-6"), ("--small",), ("--small",)),
                          "secret/big/2": (("float_tolerance", "1e-6"), ("--big",), ()),
                          "secret/3": (("float_tolerance", "1e-6"), ("--small",), ("--small",))},
                         flags)
        path = self.write("data/secret/testdata.yaml", "output_validator_flag: case_sensitive\n")
        with self.assertRaisesRegex(UsageError, "^" + re.escape(
                path + ": output_validator_flag: not a key of testdata.yaml; did you mean "
                "output_validator_flags?") + "$"):
            read_group_settings(self.root, tests)
