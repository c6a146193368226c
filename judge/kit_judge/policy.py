"""A package's policy for the session, and the checker of one without: how the outputs are
judged (--checker's program; the package's output validator, built first, with each test's
flags; or Vercomp, with kit-judge's token checker for the answers Vercomp cannot read and the
flags it cannot apply), the package's limits that
apply, and the budget its rule sets from the accepted solutions, judged first."""

import dataclasses
import os
from typing import Callable, Dict, List, Optional, Tuple

from . import timing
from .backend import JudgeBackend
from .checker_style import CheckerStyle
from .checkers import CheckerSetup
from .entries import Entry, RunBudget
from .cleanup import remove_tree
from .errors import UsageError, warn
from .kit_files import write_score
from .layouts import Test
from .numbers import counted, seconds_to_ticks
from .options import Options
from .printer import build_tail
from .package import AS_FORMAT
from .problem import Problem
from .runs import Result
from .scoring import Grading, Model, validator_score
from .solutions import Solution, Submissions, run_command
from .terminal import shown
from .testdata import output_flags
from .tokens import TokenRules, rules_from, vercomp_reads
from .verdicts import Verdict

# The budget that times the accepted solutions when the package's rule sets the budget.
TIMING_SECONDS = 60
NAMED_TESTS = 10  # Of the tests a Checker: line covers, those named.


def checker_setup(options: Options, problem: Optional[Problem], tests: List[Test],
                  judge: JudgeBackend, workdir: str) -> CheckerSetup:
    """--checker's program, else the package's validation: its output validator, built
    here, with each test's flags, or Vercomp with kit-judge's token checker for the answers
    Vercomp cannot read and the flags it cannot apply; else Vercomp. With a package, the
    Checker: lines on standard output say which checker judges which tests, with which
    flags."""
    checker = options.checker
    if problem is not None:
        print(f"Package: {shown(problem.root)}, {problem.described()}")
    if options.interactor is not None:
        print(f"Checker: the interactor {shown(options.interactor)} (--interactor, testlib's "
              "convention)")
        return CheckerSetup((options.interactor,), options.interactor, CheckerStyle.TESTLIB,
                            interactive=True)
    if checker is not None:
        if problem is not None:
            print(f"Checker: {shown(checker)} (--checker; the package's "
                  f"{problem.validation.value} validation is not used)")
        return CheckerSetup((checker,), checker, options.checker_style)
    if problem is None:
        return CheckerSetup()
    if problem.validator is not None:
        return validator_setup(problem, problem.validator, tests, judge, workdir)
    token_tests, said = default_validation(problem, tests)
    for line in checker_lines(tests, said):
        print(f"Checker: {line}")
    return CheckerSetup(token_tests=token_tests)


def default_validation(problem: Problem, tests: List[Test]) -> Tuple[
        Dict[int, TokenRules], Callable[[Test], str]]:
    """The tests that kit-judge's token checker judges, by number, with their rules: those
    whose answers Vercomp cannot read, or whose flags (problem.yaml's and their groups') it
    cannot apply; and what judges each test, as the Checker: lines say it."""
    said: Dict[int, str] = {}
    token_tests: Dict[int, TokenRules] = {}
    for test in tests:
        flags = problem.validator_flags + output_flags(test)
        rules = rules_from(list(flags), "problem.yaml" if not output_flags(test) else
                           f"the testdata.yaml of {test.name}")
        beyond = rules.beyond_vercomp()
        if beyond or not vercomp_reads(test.answer):
            token_tests[test.number] = rules
            why = (", ".join(beyond) + ", which Vercomp cannot apply" if beyond else
                   "answers that are not all 32-bit whole numbers")
            said[test.number] = f"kit-judge's token checker ({rules.describe()}), for {why}"
        else:
            said[test.number] = "Vercomp" + (f", with {' '.join(flags)}" if flags else "")
    return token_tests, lambda test: said[test.number]


def checker_lines(tests: List[Test], judged_by: Callable[[Test], str]) -> List[str]:
    """Which checker judges which tests, one line for each: JUDGED_BY(test) says how each is
    judged; the tests are named, but where one line covers them all."""
    by_checker: Dict[str, List[str]] = {}
    for test in tests:
        by_checker.setdefault(judged_by(test), []).append(test.name)
    if len(by_checker) == 1:
        return [f"{next(iter(by_checker))}, on every test"]
    lines = []
    for checker, names in by_checker.items():
        shown_names = ", ".join(names[:NAMED_TESTS]) + (
            f" and {len(names) - NAMED_TESTS} more" if len(names) > NAMED_TESTS else "")
        lines.append(f"{checker}, on {counted(len(names), 'test')}: " + shown(shown_names))
    return lines


def validator_setup(problem: Problem, validator: Solution, tests: List[Test],
                    judge: JudgeBackend, workdir: str) -> CheckerSetup:
    """The package's output validator, built in WORKDIR/output-validator, as the checker."""
    folder = os.path.join(workdir, "output-validator")
    if os.path.lexists(folder):
        remove_tree(folder)
    os.makedirs(folder)
    built = judge.take_validator(Entry(validator, folder))
    if built.failed:
        raise UsageError(f"the output validator {validator.path} did not build:\n" +
                         build_tail(folder))
    flags = {test.number: problem.validator_flags + output_flags(test) for test in tests}
    role = "interactor" if problem.interactive else "output validator"
    print(f"Checker: the package's {role} {shown(validator.path)}")
    for line in checker_lines(tests, lambda test: (
            "with the flags " + " ".join(flags[test.number])
            if flags[test.number] else "with no flags")):
        print(f"Checker:   {line}")
    return CheckerSetup(tuple(run_command(validator, built.program)), built.program,
                        CheckerStyle.KATTIS, flags, tool_folders=validator.tool_folders,
                        interactive=problem.interactive)


def say_package_limits(options: Options, problem: Problem) -> None:
    """The package's limits that apply, those the options do not set."""
    limits = [f"{kind} {value:g} MiB" for kind, value, given in
              (("memory", problem.memory_mib, options.memory),
               ("output", problem.output_mib, options.output_limit))
              if value is not None and given is None]
    if limits:
        print("Limits of problem.yaml: " + ", ".join(limits))


def check_the_checker(judge: JudgeBackend, test: Test, setup: CheckerSetup) -> None:
    """The checker must accept TEST's own answer: if it does not, every verdict would be its
    fault, and nothing is judged. An interactor judges a dialogue, not an answer: it is not
    tried so."""
    if setup.interactive:
        return
    checked = judge.check_own_answer(test)
    if checked is None or checked[0] == Verdict.ACCEPTED:
        return
    verdict, detail, message = checked
    said = message.split("\n")[0]
    raise UsageError(f"the checker does not accept the answer of test {test.number} "
                     f"({shown(test.name)}) as its output: {verdict}" +
                     (f", {detail}" if detail else "") + (f": {said}" if said else "") +
                     ": a fault of the checker or of the test, found before any run")


@dataclasses.dataclass(frozen=True)
class PackageBudget:
    """The budget the package's rule set, and the accepted solutions judged to time it."""
    ticks: int
    note: str  # How it was chosen.
    judged: List[Entry]
    run: RunBudget  # Of each solution not judged yet,
    over: RunBudget  # but a time_limit_exceeded one: the budget × the safety margin.

    def of(self, solution: Solution) -> RunBudget:
        return self.over if solution.expected == Submissions.TIME_LIMIT_EXCEEDED else self.run


def package_budget(options: Options, problem: Problem, entries: List[Entry],
                   judge_all: Callable[[List[Entry], RunBudget], None],
                   say: Callable[[str], None]) -> PackageBudget:
    """The budget by the package's rule: its fixed time limit, or the accepted solutions judged
    first (by JUDGE_ALL) with a generous budget, and the time of the slowest accepted run × the
    multiplier, said by SAY. Each solution not judged yet gets it; a time_limit_exceeded one runs
    with that budget × the safety margin, and is judged at the budget itself."""
    accepted: List[Entry] = []
    if problem.time.limit is not None:
        budget = timing.fixed_budget(problem.time)
    else:
        accepted = [entry for entry in entries
                    if entry.solution.expected == Submissions.ACCEPTED]
        generous = seconds_to_ticks(TIMING_SECONDS)
        judge_all(accepted, RunBudget(generous, f"{TIMING_SECONDS} s ({generous} ticks), to "
                                                "time the accepted solutions"))
        slowest = timing.slowest_run(accepted)
        budget = (timing.budget_from(problem, slowest) if slowest is not None else
                  timing.Budget(options.budget.ticks, options.budget.text,
                                "no accepted run to time"))
    note = f"{budget.text}: {budget.how}"
    say(f"Budget: {note}\n")  # By SAY: the progress line of the timing runs cleared first.
    over, over_text = timing.margin_ticks(problem, budget.ticks)
    return PackageBudget(budget.ticks, note, accepted, RunBudget(budget.ticks, budget.text),
                         RunBudget(over, over_text, budget.ticks))


def judged_at_the_limit(entry: Entry, result: Result) -> bool:
    """A run of a solution given the time limit × the margin, judged at the limit: past it, a
    time limit, with no score; one accepted within the margin is warned of, the first time (as
    the format's reference tool warns of it): whether it was now."""
    got = timing.at_time_limit(result, entry.budget.limit_ticks)
    if got is None:
        return False
    write_score(os.path.join(entry.work_folder, "runs", str(result.test.number),
                             "score.txt"), 0)
    if got != Verdict.ACCEPTED or entry.warned:
        return False
    warn(f"{entry.solution.label}: sensitive to the time limit: accepted on test "
         f"{result.test.name} in {counted(result.ticks, 'tick')}, past the time limit "
         f"of {counted(entry.budget.limit_ticks, 'tick')} but within the limit × the "
         f"safety margin ({counted(entry.budget.ticks, 'tick')})")
    return True


def scored_run(grading: Grading, entry: Entry, result: Result) -> None:
    """In a scoring problem, the score RESULT's output validator gave it, from its feedback
    folder; a score the problem does not take, or none where it must give one, is the
    validator's error: a checker error, with no points."""
    folder = os.path.join(entry.work_folder, "runs", str(result.test.number))
    verdict = AS_FORMAT.get(result.verdict, "") if result.verdict is not None else ""
    score, error = validator_score(os.path.join(folder, "feedback"), verdict, grading)
    if error:
        result.verdict, result.detail = Verdict.CHECKER_ERROR, error
        write_score(os.path.join(folder, "score.txt"), 0)
    result.validator_score = score


def scoring_line(grading: Grading) -> str:
    """How a scoring problem is graded, as its Scoring: line says it."""
    groups = [group.name for group in grading.root.every_group()[1:]]
    how = ("by testdata.yaml's grading keys, with the format's default grader"
           if grading.model == Model.GRADER else "by the 2023-07 format's scoring maps")
    scores = {"none": "none", "allowed": "where it writes one",
              "required": "on every test it accepts"}[grading.validator_scores.value]
    shown_groups = ", ".join(groups[:NAMED_TESTS]) + (
        f" and {len(groups) - NAMED_TESTS} more" if len(groups) > NAMED_TESTS else "")
    return (f"Scoring: {how}, over data/ and its {counted(len(groups), 'group')} "
            f"({shown(shown_groups)}); the output validator's scores: {scores}")
