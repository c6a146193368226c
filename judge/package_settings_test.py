# End-to-end tests of a package's own settings (problem.yaml: validation, validator flags,
# limits, the budget rule, interactive problems) and of the solutions real packages hold (more
# C++ endings and the newest standard, python2 shebangs, solution folders, files that cannot be
# judged, an interpreter outside the system folders), judged with no option but --package where
# the package says it all.
import os
import subprocess
import unittest.mock
from typing import Any, Dict, List, Optional, Tuple

from kit_judge_test import A, FS, RE, SOLUTIONS, SOURCES, TL, WA, Case, bwrap_works, write

# A Kattis-style output validator in C: accepted when the output's number is within the flag's
# tolerance of the answer's; it writes the flags it was given to the feedback folder.
VALIDATOR = r"""#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char **argv) {
  double want, got, tolerance = argc > 5 ? atof(argv[5]) : 0;
  FILE *answer = fopen(argv[2], "r");
  char path[4096];
  snprintf(path, sizeof path, "%sjudgemessage.txt", argv[3]);
  FILE *flags = fopen(path, "w");
  for (int i = 4; i < argc; i++) fprintf(flags, "%s\n", argv[i]);
  fclose(flags);
  if (!answer || fscanf(answer, "%lf", &want) != 1) return 1;
  if (scanf("%lf", &got) != 1) return 43;
  return got - want <= tolerance && want - got <= tolerance ? 42 : 43;
}
"""


class PackageCase(Case):
    def package(self, tests: Dict[str, Tuple[str, str]], submissions: Dict[str, str],
                problem_yaml: Optional[str] = None, name: str = "package") -> str:
        """A package at ROOT: TESTS {name: (input, answer)} in data/, SUBMISSIONS {path: text}
        under submissions/ (executable when the text has a shebang and no source ending)."""
        root = self.path(name)
        for name, (question, answer) in tests.items():
            write(os.path.join(root, "data", name + ".in"), question)
            write(os.path.join(root, "data", name + ".ans"), answer)
        for name, text in submissions.items():
            executable = text.startswith("#!") and not name.endswith((".py", ".c", ".cpp"))
            write(os.path.join(root, "submissions", name), text, 0o755 if executable else None)
        if problem_yaml is not None:
            write(os.path.join(root, "problem.yaml"), problem_yaml)
        return root

    def verdict_lists(self, verdicts: Dict[str, Dict[str, Any]]) -> Dict[str, List[str]]:
        return {name: [record["verdict"] for record in sorted(records.values(),
                                                             key=lambda r: int(r["test"]))]
                for name, records in verdicts.items()}


class ProblemYamlTest(PackageCase):
    def test_custom_validator_flags_budget_rule_and_limits_from_problem_yaml_alone(self) -> None:
        root = self.package(
            {"sample/1": ("1 2\n", "3.5\n"), "secret/2": ("1 2\n", "3.5\n"),
             "secret/3": ("200 5\n", "205.5\n")},
            {"accepted/close": "#!/bin/sh\nread a b; echo \"$((a + b)).52\"\n",
             "wrong_answer/far": "#!/bin/sh\nread a b; echo \"$((a + b)).9\"\n",
             # Slow on the third test only, by far more than the budget × the margin.
             "time_limit_exceeded/slow": "#!/bin/sh\nread a b; [ $a -gt 100 ] && sleep 8\n"
                                         "echo \"$((a + b)).5\"\n"},
            "# A package of the sum, with a tolerance.\n"
            "name: 'Sum: with a tolerance'  # a comment\n"
            "validation: custom\n"
            "validator_flags: tolerance 0.05\n"
            "limits:\n"
            "    time_multiplier: 3\n"
            "    time_safety_margin: 1.5\n"
            "    memory: 512\n"
            "    output: 8\n"
            "keywords: sums\n"
            "author: >\n  validation: custom interactive, in a text and not a key\n\n"
            "  limits: none\n")
        write(os.path.join(root, "output_validators", "tolerant", "validate.c"), VALIDATOR)
        # The package says it all: no option but --package.
        result = self.kit_judge("--package", root)
        self.assertEqual(0, result.returncode, result.stderr)
        out = result.stdout
        self.assertIn("Checker: the package's output validator", out)
        self.assertIn("with the flags tolerance 0.05", out)
        work = self.path("work")
        verdicts, _ = self.judged("-w", work, "--package", root)
        self.assertEqual({"accepted/close": [A, A, A], "wrong_answer/far": [WA],
                          "time_limit_exceeded/slow": [A, A, TL]},
                         self.verdict_lists(verdicts))
        with open(os.path.join(work, "accepted", "close.session", "runs", "1", "feedback",
                               "judgemessage.txt")) as file:
            self.assertEqual("tolerance\n0.05\n", file.read())
        # Timed first with a generous budget, then the rule: 0 ticks × 3, rounded up to 1 s.
        self.assertIn("60 s (1092 ticks), to time the accepted solutions", out)
        self.assertIn("Budget: 1 s (18 ticks): the slowest accepted run, accepted/close on test",
                      out)
        self.assertIn("× time_multiplier 3", out)
        self.assertLess(out.index("Budget:"), out.index("Judging " + os.path.join(
            root, "submissions", "wrong_answer", "far")))
        self.assertIn("on 3 tests in " + root + ", 27 ticks (the time limit × time_safety_margin "
                      "1.5; over the time limit of 18 ticks is a time limit)", out)
        self.assertEqual(27, verdicts["time_limit_exceeded/slow"]["secret/3"]["ticks"])
        self.assertIn("Limits of problem.yaml: memory 512 MiB, output 8 MiB", out)
        # The wrong answer stopped at its first test, and says so; every one agrees.
        self.assertIn("stopped at its first test not accepted (1 of 3 tests judged; "
                      "--all-tests judges them all)", out)
        self.assertEqual(3, out.count(": agrees"))
        all_tests, _ = self.judged("--all-tests", "-t", "18T", "--package", root)
        self.assertEqual([WA, WA, WA], self.verdict_lists(all_tests)["wrong_answer/far"])

        # --checker wins over the package's validator.
        checker = self.solution("lenient", "#!/bin/sh\nexit 0\n")
        verdicts, result = self.judged("--checker", checker, "-t", "18T", "--package", root,
                                       status=1)
        self.assertEqual([A, A, A], self.verdict_lists(verdicts)["wrong_answer/far"])
        self.assertIn("(--checker; the package's custom validation is not used)", result.stdout)

    def test_the_budget_rule_of_each_format(self) -> None:
        # (problem.yaml, the budget line, the ticks of a time limit of time_limit_exceeded/).
        rows = [
            (None, "Budget: 1 s (18 ticks): the slowest accepted run, accepted/right on test "
                   "secret/", 36),
            ("problem_format_version: 2023-07-draft\nlimits:\n  time_limit: 0.5\n",
             "Budget: 0.5 s (10 ticks): the time limit of problem.yaml limits.time_limit", 15),
            ("problem_format_version: 2023-07-draft\nlimits:\n  time_multipliers:\n"
             "    ac_to_time_limit: 3\n    time_limit_to_tle: 1.25\n",
             "× ac_to_time_limit 3 is", 23),
        ]
        for problem_yaml, budget, over in rows:
            root = self.package(
                {"secret/1": ("1 2\n", "3\n"), "secret/2": ("200 5\n", "205\n")},
                {"accepted/right": SOLUTIONS["right"],
                 "time_limit_exceeded/slow": SOLUTIONS["slow"]}, problem_yaml)
            verdicts, result = self.judged("--package", root)
            self.assertIn(budget, result.stdout, problem_yaml)
            slow = verdicts["time_limit_exceeded/slow"]["secret/2"]
            self.assertEqual((TL, over), (slow["verdict"], slow["ticks"]), problem_yaml)

    def test_default_validation_token_checker_where_vercomp_cannot_read_the_answer(self) -> None:
        root = self.package(
            {"secret/int": ("1 2\n", "3\n"), "secret/float": ("1.25 2\n", "3.25\n"),
             "secret/big": ("9000000000 1\n", "9000000001\n"),
             "secret/word": ("hello 0\n", "HELLO\n")},
            {"accepted/py.py": "a, b = input().split()\n"
                               "try:\n    print(int(a) + int(b))\nexcept ValueError:\n"
                               "    try:\n        print(float(a) + float(b))\n"
                               "    except ValueError:\n        print(a.upper())\n",
             "wrong_answer/off.py": "a, b = input().split()\n"
                                    "try:\n    print(int(a) + int(b) + (int(a) > 10))\n"
                                    "except ValueError:\n    print(a + 'x')\n"},
            "validation: default\nvalidator_flags: case_sensitive\n")
        work = self.path("work")
        verdicts, result = self.judged("-t", "18T", "-w", work, "--all-tests", "--package", root,
                                       status=0)
        self.assertEqual({"accepted/py.py": [A, A, A, A], "wrong_answer/off.py": [WA, WA, A, WA]},
                         self.verdict_lists(verdicts))
        self.assertIn("Checker: kit-judge's token checker (letter case counts, whitespace "
                      "apart), for answers that are not all 32-bit whole numbers, on 3 tests: "
                      "secret/big, secret/float, secret/word\n"
                      "Checker: Vercomp, with case_sensitive, on 1 test: secret/int\n",
                      result.stdout)
        runs = os.path.join(work, "wrong_answer", "off.py.session", "runs")
        with open(os.path.join(runs, "2", "checker.txt")) as file:  # secret/float
            self.assertEqual("token checker: token 1: expected '3.25', got '1.25x'\n",
                             file.read())
        with open(os.path.join(runs, "3", "checker.txt")) as file:  # secret/int, by Vercomp
            self.assertNotIn("token checker", file.read())

    def test_flags_vercomp_cannot_apply_are_the_token_checkers(self) -> None:
        # Each group's flags, as testdata.yaml gives them: (group, flags, input, answer).
        groups = [("case", "case_sensitive", "1 2", "3"), ("exact", None, "1 2", "3"),
                  ("float", "float_tolerance 0.1", "0.5 2.5", "3"),
                  ("spaces", "space_change_sensitive", "1 2", "3")]
        root = self.package(
            {f"secret/{group}/1": (given + "\n", answer + "\n")
             for group, _, given, answer in groups},
            {"accepted/right": "#!/bin/sh\nread a b\ncase $a in *.*) echo 3;; "
                               "*) echo $((a + b));; esac\n",
             "accepted/close": "#!/bin/sh\nread a b\ncase $a in *.*) echo 3.05;; "
                               "*) echo $((a + b));; esac\n",
             "wrong_answer/spaced": "#!/bin/sh\nread a b\necho \"  3  \"\n"},
            "problem_format_version: 2023-07\n", name="groups")
        for group, flags, _, _ in groups:
            if flags is not None:
                write(os.path.join(root, "data", "secret", group, "testdata.yaml"),
                      f"output_validator_flags: {flags}\n")
        verdicts, result = self.judged("-t", "18T", "--all-tests", "--package", root)
        self.assertEqual({"accepted/right": [A, A, A, A], "accepted/close": [A, A, A, A],
                          "wrong_answer/spaced": [A, A, A, WA]}, self.verdict_lists(verdicts))
        self.assertIn(
            "Checker: Vercomp, with case_sensitive, on 1 test: secret/case/1\n"
            "Checker: Vercomp, on 1 test: secret/exact/1\n"
            "Checker: kit-judge's token checker (absolute tolerance 0.1, relative tolerance 0.1, "
            "letter case apart, whitespace apart), for a float tolerance, which Vercomp cannot "
            "apply, on 1 test: secret/float/1\n"
            "Checker: kit-judge's token checker (letter case apart, whitespace counts), for "
            "space_change_sensitive, which Vercomp cannot apply, on 1 test: secret/spaces/1\n",
            result.stdout)

        # problem.yaml's flags, for every test: a wrong answer of spaces is no longer accepted.
        legacy = self.package({"secret/1": ("1 2\n", "3\n"), "secret/2": ("2 2\n", "4\n")},
                              {"accepted/right": SOLUTIONS["right"],
                               "wrong_answer/spaced": "#!/bin/sh\nread a b\n"
                                                      "echo \"  $((a + b))  \"\n"},
                              "validator_flags: space_change_sensitive\n", name="legacy")
        verdicts, result = self.judged("-t", "18T", "--package", legacy)
        self.assertEqual({"accepted/right": [A, A], "wrong_answer/spaced": [WA]},
                         self.verdict_lists(verdicts))
        self.assertIn("Checker: kit-judge's token checker (letter case apart, whitespace counts), "
                      "for space_change_sensitive, which Vercomp cannot apply, on every test\n",
                      result.stdout)

    def test_bad_settings_and_missing_interactors_are_refused_before_any_run(self) -> None:
        cases = [
            ("validation: custom interactive\n", "custom validation, and no output_validators/"),
            ("problem_format_version: 2023-07\ntype: interactive\n", "an interactive problem, "
             "and no output_validator/ folder for its interactor"),
            ("limits:\n  memroy: 64\n", "problem.yaml: limits.memroy: not a key of problem.yaml "
                                         "in the legacy format; did you mean limits.memory?"),
            ("validaton: custom\n", "did you mean validation?"),
            ("limits:\n\tmemory: 64\n", "problem.yaml: line 2, column 1: not YAML"),
            ("validation: custom\n", "custom validation, and no output_validators/ folder"),
            ("validator_flags: float_tolerance\n", "float_tolerance needs a value"),
            ("validator_flags: fuzzy\n", "fuzzy: not a flag of the default validation"),
        ]
        for text, message in cases:
            root = self.package({"secret/1": ("1 2\n", "3\n")},
                                {"accepted/right": SOLUTIONS["right"]}, text)
            work = self.path("work")
            result = self.kit_judge("-w", work, "--package", root)
            self.assertEqual(2, result.returncode, text)
            self.assertIn(message, result.stderr, text)
            self.assertFalse(os.path.exists(os.path.join(work, "accepted", "right.session",
                                                         "runs", "1")), text)


class FormatsTest(PackageCase):
    def test_a_legacy_and_a_2023_07_package_of_the_same_content_judge_alike(self) -> None:
        tests = {"sample/1": ("1 2\n", "3.5\n"), "secret/2": ("200 5\n", "205.5\n")}
        submissions = {"accepted/exact": "#!/bin/sh\nread a b; echo \"$((a + b)).5\"\n",
                       "accepted/close": "#!/bin/sh\nread a b; echo \"$((a + b)).52\"\n",
                       "wrong_answer/far": "#!/bin/sh\nread a b; echo \"$((a + b)).9\"\n",
                       "rejected/crash": "#!/bin/sh\nread a b; [ $a -gt 100 ] && exit 4\n"
                                         "echo \"$((a + b)).5\"\n"}
        legacy = self.package(tests, submissions, "validation: custom\n"
                              "validator_flags: tolerance 0.05\nlimits:\n"
                              "  time_multiplier: 3\n  time_safety_margin: 1.5\n"
                              "  memory: 512\n", name="legacy")
        write(os.path.join(legacy, "output_validators", "tolerant", "validate.c"), VALIDATOR)
        new = self.package(tests, submissions, "problem_format_version: 2023-07\n"
                           "limits:\n  time_multipliers:\n    ac_to_time_limit: 3\n"
                           "    time_limit_to_tle: 1.5\n  memory: 512\n", name="new")
        write(os.path.join(new, "output_validator", "validate.c"), VALIDATOR)
        # The newer format's flags are its test groups'.
        write(os.path.join(new, "data", "testdata.yaml"), "output_validator_flags: tolerance 0.05\n")
        old_verdicts, old = self.judged("--package", legacy)
        new_verdicts, result = self.judged("--package", new)
        self.assertIn(f"Package: {legacy}, legacy format\n", old.stdout)
        self.assertIn(f"Package: {new}, 2023-07 format\n", result.stdout)
        # Only the newer format has rejected/.
        self.assertIn(os.path.join(legacy, "submissions", "rejected") + ": not a folder of the "
                      "legacy format", old.stderr)
        self.assertEqual({"accepted/exact": [A, A], "accepted/close": [A, A],
                          "wrong_answer/far": [WA]}, self.verdict_lists(old_verdicts))
        self.assertEqual(dict(self.verdict_lists(old_verdicts), **{"rejected/crash": [A, RE]}),
                         self.verdict_lists(new_verdicts))
        for out in (old.stdout, result.stdout):
            self.assertIn("Checker: the package's output validator", out)
            self.assertIn("Checker:   with the flags tolerance 0.05, on every test\n", out)
            self.assertRegex(out, "× (time_multiplier|ac_to_time_limit) 3 is")
            self.assertIn("Limits of problem.yaml: memory 512 MiB", out)
        self.assertEqual(4, result.stdout.count(": agrees"))


class NamedSubmissionsTest(PackageCase):
    def test_named_submissions_judged_with_the_packages_settings(self) -> None:
        root = self.package({"secret/1": ("1 2\n", "3\n"), "secret/2": ("2 2\n", "4\n")},
                            {"accepted/right": SOLUTIONS["right"],
                             "accepted/exit3": SOLUTIONS["exit3"],
                             "wrong_answer/wrong": SOLUTIONS["wrong"]},
                            "validator_flags: space_change_sensitive\n")
        submissions = os.path.join(root, "submissions")
        # The limit comes from the accepted solutions: they are judged first, to time it.
        verdicts, result = self.judged("--package", root,
                                       os.path.join(submissions, "wrong_answer", "wrong"),
                                       status=1)
        self.assertEqual({"accepted/right": [A, A], "accepted/exit3": [RE, RE],
                          "wrong_answer/wrong": [WA]}, self.verdict_lists(verdicts))
        self.assertIn("Expected wrong_answer: agrees", result.stdout)
        self.assertIn("Checker: kit-judge's token checker (letter case apart, whitespace counts)",
                      result.stdout)
        # A solution from elsewhere, with the package's settings and no expected verdict.
        outside = self.solution("wrong")
        verdicts, result = self.judged("-t", "18T", "--package", root, outside,
                                       os.path.join(submissions, "accepted", "right"))
        self.assertEqual({"wrong": [WA, WA], "accepted/right": [A, A]},
                         self.verdict_lists(verdicts))
        self.assertEqual(1, result.stdout.count("Expected "))
        result = self.kit_judge("--package", root, os.path.join(submissions, "accepted", "none"))
        self.assertEqual(2, result.returncode)
        self.assertIn("accepted/none: no such solution", result.stderr)


class SolutionKindTest(PackageCase):
    """What real packages hold, one row each: (submission path, its text, its verdicts)."""

    def test_every_kind_of_submission(self) -> None:
        fake_python2 = self.path("bin", "python2")
        write(fake_python2, "#!/bin/sh\necho 'run by python2' >&2\nexec /usr/bin/python3 \"$@\"\n",
              0o755)
        cxx20 = ("#include <cstdio>\nconsteval int twice(int x) { return 2 * x; }\n"
                 "int main() { int a, b; if (std::scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
                 "  std::printf(\"%d\\n\", a + b + twice(0)); }\n")
        rows = [
            ("accepted/cxx20.cc", cxx20, [A, A]),
            ("accepted/right.cxx", cxx20, [A, A]),
            ("accepted/right.c++", cxx20, [A, A]),
            ("accepted/multi/main.cpp", "#include <cstdio>\n#include \"add.h\"\n"
             "int main() { int a, b; if (std::scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
             "  std::printf(\"%d\\n\", add(a, b)); }\n", [A, A]),
            ("accepted/multi/add.cpp",
             "#include \"add.h\"\nint add(int a, int b) { return a + b; }\n", None),
            ("accepted/multi/add.h", "int add(int a, int b);\n", None),
            ("accepted/modules/main.py", "from helper import add\n"
             "print(add(*map(int, input().split())))\n", [A, A]),
            ("accepted/modules/helper.py", "def add(a, b):\n    return a + b\n", None),
            ("accepted/py2.py", f"#!{fake_python2}\n" + SOURCES["right.py"], [A, A]),
            ("accepted/right.py3", SOURCES["right.py"], [A, A]),
            ("accepted/nopy2.py", "#!/usr/bin/env python2-kit-judge-none\n" +
             SOURCES["right.py"], [A, A]),
            ("wrong_answer/bothc/a.c", "#include <stdio.h>\nint f(void);\n"
             "int main(void) { printf(\"%d\\n\", f()); return 0; }\n", [WA]),
            ("wrong_answer/bothc/b.c", "int f(void) { return 1; }\n", None),
            ("run_time_error/crash.c", SOURCES["crash.c"], [RE]),
            ("wrong_answer/broken.cpp", SOURCES["broken.cpp"], [FS]),
            ("wrong_answer/notes.txt", "not a program\n", None),
            ("wrong_answer/empty/README", "nothing to build\n", None),
            ("wrong_answer/twopy/a.py", "print(1)\n", None),
            ("wrong_answer/twopy/b.py", "print(2)\n", None),
        ]
        root = self.package({"sample/1": ("1 2\n", "3\n"), "secret/2": ("30 5\n", "35\n")},
                            {name: text for name, text, _ in rows})
        with unittest.mock.patch.dict(os.environ):
            os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
            verdicts, result = self.judged("-t", "18T", "--package", root, status=1)
        got = self.verdict_lists(verdicts)
        self.assertFalse(os.path.exists(os.path.join(root, "submissions", "accepted", "modules",
                                                     "__pycache__")))
        want = {name.rsplit("/", 1)[0] if name.count("/") == 2 else name: verdicts
                for name, _, verdicts in rows if verdicts is not None}
        self.assertEqual(want, got)
        submissions = os.path.join(root, "submissions")
        for left_out, reason in (
                ("wrong_answer/notes.txt", "a .txt file that is neither a source kit-judge "
                                           "builds (.cpp, .cc, .cxx, .c++, .c, .py, .py3, "
                                           ".java, .kt, .rs, .go) nor executable: left out"),
                ("wrong_answer/empty", "a folder without a source kit-judge builds"),
                ("wrong_answer/twopy", "a folder of several .py files, none of them main.py")):
            self.assertIn(f"{os.path.join(submissions, left_out)}: {reason}", result.stderr)
        self.assertIn("python2-kit-judge-none, which this system does not have: run with "
                      "Python 3", result.stderr)
        # No -w: the failed build's last lines are printed, and its log is kept where the
        # message points, not in the work folder that is gone.
        header, failed = result.stdout.split("The build failed: exit status 1; its log: ")
        self.assertIn("broken.cpp", header[-2000:])
        log = failed.split("\n")[0]
        self.assertNotIn(self.path("work"), log)
        with open(log) as file:
            self.assertIn("broken.cpp", file.read())
        # The only disagreement: the broken source, filed as a wrong answer.
        self.assertEqual(1, result.stdout.count("DISAGREES"))

        # The python2 shebang's interpreter ran it; $CXXFLAGS still has the last word.
        work = self.path("work")
        with unittest.mock.patch.dict(os.environ, CXXFLAGS="-std=c++17 -O2"):
            verdicts, result = self.judged("-t", "18T", "-w", work, "--package", root, status=1)
        with open(os.path.join(work, "accepted", "py2.py.session", "runs", "1",
                               "stderr.txt")) as file:
            self.assertEqual("run by python2\n", file.read())
        self.assertEqual([FS, FS], self.verdict_lists(verdicts)["accepted/cxx20.cc"])
        with open(os.path.join(work, "accepted", "cxx20.cc.session", "build.txt")) as file:
            self.assertIn("consteval", file.read())
        self.assertIn("The build failed: exit status 1; its log: " +
                      os.path.join(work, "accepted", "cxx20.cc.session", "build.txt"),
                      result.stdout)


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedFolderTest(PackageCase):
    """Folder solutions in the sandbox, which shows a Python folder whole under /solution."""

    sandbox = True

    def test_folders_of_sources_in_the_sandbox(self) -> None:
        root = self.package(
            {"secret/1": ("1 2\n", "3\n")},
            {"accepted/modules/main.py": "import os\nfrom helper import add\n"
                                         "print(add(*map(int, input().split())))\n"
                                         "print(sorted(os.listdir(os.path.dirname(__file__))),"
                                         " file=__import__('sys').stderr)\n",
             "accepted/modules/helper.py": "def add(a, b):\n    return a + b\n",
             "accepted/multi/main.cc": "#include <cstdio>\nint add(int a, int b);\n"
                                       "int main() { int a, b; std::scanf(\"%d %d\", &a, &b);\n"
                                       "  std::printf(\"%d\\n\", add(a, b)); }\n",
             "accepted/multi/add.cc": "int add(int a, int b) { return a + b; }\n"})
        work = self.path("work")
        verdicts, result = self.judged("-w", work, "--package", root)
        self.assertNotIn("without the sandbox", result.stderr)
        self.assertEqual({"accepted/modules": [A], "accepted/multi": [A]},
                         self.verdict_lists(verdicts))
        with open(os.path.join(work, "accepted", "modules.session", "runs", "1",
                               "stderr.txt")) as file:
            self.assertEqual("['helper.py', 'main.py']\n", file.read())


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedInterpreterTest(PackageCase):
    """$PYTHON by a name on the search path, an interpreter outside the folders the box shows:
    bound into the box, read-only."""

    sandbox = True

    def test_an_interpreter_outside_the_system_folders(self) -> None:
        venv = self.path("venv")
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", "--copies", venv],
                       check=True)
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        source = self.solution("prefix.py", "import sys\nprint(sum(map(int, input().split())))\n"
                               "print(sys.prefix, file=sys.stderr)\n"
                               "open(sys.prefix + '/pyvenv.cfg', 'a')\n")
        on_path = dict(PATH=os.path.join(venv, "bin") + os.pathsep + os.environ["PATH"])
        work = self.path("work")
        verdicts, result = self.judged("-w", work, tests, source,
                                       env=dict(on_path, PYTHON="python3"))
        # It ran there, and could not write to its interpreter.
        self.assertEqual(RE, verdicts["prefix.py"]["1"]["verdict"])
        with open(os.path.join(work, "prefix.py.session", "runs", "1", "stderr.txt")) as file:
            said = file.read()
        self.assertTrue(said.startswith(venv + "\n"), said)
        # As root, the box's user may not write there either.
        self.assertRegex(said, "Read-only file system|Permission denied")
        result = self.kit_judge(tests, source, env=dict(on_path, PYTHON="no-such-python3"))
        self.assertEqual(2, result.returncode)
        self.assertIn("PYTHON=no-such-python3: no-such-python3 is not a program on the search "
                      "path", result.stderr)

    def test_a_table_naming_a_program_outside_the_box_is_refused(self) -> None:
        venv = self.path("venv")
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", "--copies", venv],
                       check=True)
        python = os.path.join(venv, "bin", "python3")
        languages = self.path("languages.yaml")
        write(languages, f"py:\n  name: Py\n  files: [.py]\n  compile: [/usr/bin/python3, -c, "
              f"pass]\n  run: [{python}, -B, '{{main}}']\n")
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        source = self.solution("sum.py", "print(sum(map(int, input().split())))\n")
        result = self.kit_judge("--languages", languages, tests, source)
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertIn(f"{source}: the Py run command's program {python} lies outside the "
                      "folders the box shows", result.stderr)
        # Without the box, it runs where it is.
        verdicts, result = self.judged("--no-sandbox", "--languages", languages, tests, source)
        self.assertEqual(A, verdicts["sum.py"]["1"]["verdict"])

    def test_pypy_by_its_variable_outside_the_system_folders(self) -> None:
        # A stand-in for PyPy: a Python of a folder of its own, which says where it runs from.
        venv = self.path("pypy")
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", "--copies", venv],
                       check=True)
        languages = self.path("languages.yaml")
        write(languages, "pypy3:\n  name: PyPy 3\n  files: [.py]\n  needs: kit-test-no-pypy\n"
              "  compile: ['{pypy}', -c, 'pass']\n  run: ['{pypy}', -B, '{main}']\n")
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        source = self.solution("sum.py", "import sys\nprint(sum(map(int, input().split())))\n"
                               "print(sys.prefix, file=sys.stderr)\n")
        work = self.path("work")
        verdicts, result = self.judged("-w", work, "--languages", languages, tests, source,
                                       env=dict(PYPY=os.path.join(venv, "bin", "python3")))
        self.assertEqual(A, verdicts["sum.py"]["1"]["verdict"], result.stdout + result.stderr)
        with open(os.path.join(work, "sum.py.session", "runs", "1", "stderr.txt")) as file:
            self.assertEqual(venv + "\n", file.read())
        # Without it, the program the table names is missing; a PYPY that is no program is
        # refused, named.
        for env, said in (({"PYPY": ""}, f"{source}: a PyPy 3 source, and kit-test-no-pypy is not "
                           "installed"),
                          ({"PYPY": "no-such-pypy3"}, "PYPY=no-such-pypy3: no-such-pypy3 is not "
                           "a program on the search path")):
            with self.subTest(env=env):
                result = self.kit_judge("--languages", languages, tests, source, env=env)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(said, result.stderr)


class PackageTimingTest(PackageCase):
    def test_the_limit_from_cpu_time_and_a_time_limit_exceeded_judged_at_the_limit(self) -> None:
        tests = {"secret/1": ("1 2\n", "3\n"), "secret/2": ("200 5\n", "205\n")}
        busy = ("#!/bin/sh\nread a b\n[ $a -gt 100 ] && { i=0; while [ $i -lt 50000 ]; do "
                "i=$((i + 1)); done; }\necho $((a + b))\n")
        root = self.package(tests, {
            "accepted/busy": busy,
            # Waits 1.5 s on the second test: wall time, not CPU time.
            "accepted/sleepy": "#!/bin/sh\nread a b; [ $a -gt 100 ] && sleep 1.5\n"
                               "echo $((a + b))\n"}, name="timed")
        verdicts, result = self.judged("--package", root)
        self.assertEqual({"accepted/busy": [A, A], "accepted/sleepy": [A, A]},
                         self.verdict_lists(verdicts))
        self.assertRegex(result.stdout, r"Budget: [0-9.]+ s \([0-9]+ ticks\): the slowest "
                         r"accepted run, accepted/busy on test secret/2, took [0-9.]+ s of CPU "
                         r"time \(wall time [0-9.]+ s\); × time_multiplier 5 is [0-9.]+ s, "
                         r"rounded up to whole ticks, at least 1 s\n")

        root = self.package(tests, {
            "accepted/right": SOLUTIONS["right"],
            # Past the limit of 10 ticks on the second test, well within 3 times it.
            "time_limit_exceeded/edge": "#!/bin/sh\nread a b; [ $a -gt 100 ] && sleep 1\n"
                                        "echo $((a + b))\n",
            "time_limit_exceeded/slow": SOLUTIONS["slow"]},
            "problem_format_version: 2023-07\nlimits:\n  time_limit: 0.5\n"
            "  time_multipliers:\n    time_limit_to_tle: 3\n", name="fixed")
        work = self.path("work")
        verdicts, result = self.judged("-w", work, "--package", root)
        self.assertIn("Budget: 0.5 s (10 ticks): the time limit of problem.yaml "
                      "limits.time_limit\n", result.stdout)
        self.assertIn("on 2 tests in " + root + ", 30 ticks (the time limit × time_limit_to_tle "
                      "3; over the time limit of 10 ticks is a time limit)", result.stdout)
        self.assertEqual({"accepted/right": [A, A], "time_limit_exceeded/edge": [A, TL],
                          "time_limit_exceeded/slow": [A, TL]}, self.verdict_lists(verdicts))
        edge = verdicts["time_limit_exceeded/edge"]["secret/2"]
        self.assertLess(edge["ticks"], 30)
        self.assertEqual((TL, 0), (edge["verdict"], edge["score"]))
        self.assertEqual(30, verdicts["time_limit_exceeded/slow"]["secret/2"]["ticks"])
        self.assertEqual(3, result.stdout.count(": agrees"))
        self.assertIn("time_limit_exceeded/edge: sensitive to the time limit: accepted on test "
                      "secret/2 in ", result.stderr)
        self.assertNotIn("time_limit_exceeded/slow: sensitive", result.stderr)


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedInputValidationTest(PackageCase):
    """A package's input validators, in the box, on every input before any run."""

    sandbox = True

    def test_an_input_rejected_stops_the_session_before_any_run(self) -> None:
        root = self.package(
            {"secret/1": ("1 2\n", "3\n"), "secret/big/2": ("200 5\n", "205\n"),
             "secret/3": ("300 1\n", "301\n")},
            {"accepted/right": SOLUTIONS["right"]})
        write(os.path.join(root, "input_validators", "range.py"),
              "import sys\nlimit = 1000 if '--big' in sys.argv[1:] else 100\n"
              "a, b = map(int, sys.stdin.readline().split())\n"
              "if max(a, b) > limit:\n    print(f'{max(a, b)} is over {limit}')\n"
              "    sys.exit(43)\nsys.exit(42)\n")
        write(os.path.join(root, "input_validators", "format.ctd"), "INT(1,1000) SPACE\n")
        write(os.path.join(root, "data", "secret", "big", "testdata.yaml"),
              "input_validator_flags: --big\n")
        work = self.path("work")
        result = self.kit_judge("-w", work, "--package", root)
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertIn("kit-judge: test secret/3: its input is rejected by range.py: exit status "
                      "43: 300 is over 100\n", result.stderr)
        self.assertIn(os.path.join(root, "input_validators", "format.ctd") + ": a checktestdata "
                      "input validator, which kit-judge does not run: left out", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(work, "accepted", "right.session", "runs",
                                                     "1")))

        verdicts, result = self.judged("--skip-input-validation", "--package", root)
        self.assertIn("Input validation: skipped (--skip-input-validation), 1 input validator "
                      "not run\n", result.stdout)
        self.assertEqual({"accepted/right": [A, A, A]}, self.verdict_lists(verdicts))

        write(os.path.join(root, "data", "secret", "3.in"), "30 1\n")
        write(os.path.join(root, "data", "secret", "3.ans"), "31\n")
        verdicts, result = self.judged("--package", root)
        self.assertIn("Input validation: range.py accepted the inputs of 3 tests\n",
                      result.stdout)
        self.assertEqual({"accepted/right": [A, A, A]}, self.verdict_lists(verdicts))
