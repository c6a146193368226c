"""A problem package's submissions, each with the verdicts its folder expects (a file, or a
folder judged as one solution), and the rule by which a solution's results agree with that
folder, as each format defines its folders; in a scoring problem, its results graded."""

import dataclasses
import enum
import os
from typing import TYPE_CHECKING, Dict, FrozenSet, List, Optional

from .errors import UsageError, warn
from .links import refuse_links_out
from .ordering import version_key
from .problem import Format
from .scoring import JE, Grading, Run, Whole, grade
from .solutions import Solution, Submissions, find_solutions, solutions_in
from .verdicts import Verdict

if TYPE_CHECKING:
    from .entries import Entry
    from .runs import Result

AC, WA, TLE, RTE = "AC", "WA", "TLE", "RTE"
# The format's four verdicts, as kit-judge's map to them: bad output counts as a wrong answer;
# a run past the memory or the output limit as a run-time error, as the format's own tools
# count them. A failed start or a checker's failure is none of them, and agrees with nothing.
AS_FORMAT = {Verdict.ACCEPTED: AC, Verdict.WRONG_ANSWER: WA, Verdict.BAD_OUTPUT: WA,
             Verdict.TIME_LIMIT: TLE, Verdict.RUNTIME_ERROR: RTE, Verdict.MEMORY_LIMIT: RTE,
             Verdict.OUTPUT_LIMIT: RTE}


class WholeRule(str, enum.Enum):
    """What a folder of a scoring problem requires of the whole result, graded."""
    ACCEPTED = "accepted"  # Its verdict accepted.
    PARTIAL = "partial"  # Its verdict accepted, its score not the full score.


@dataclasses.dataclass(frozen=True)
class Expected:
    """What a folder's solutions must do over the tests judged: every verdict in PERMITTED,
    and at least one in REQUIRED (where there is a REQUIRED); in a scoring problem, graded by
    GRADING, what WHOLE requires of the whole result instead, where there is a WHOLE."""

    permitted: FrozenSet[str]
    required: Optional[FrozenSet[str]] = None
    whole: Optional[WholeRule] = None
    grading: Optional[Grading] = None


def expect(permitted: str, required: Optional[str] = None,
           whole: Optional[WholeRule] = None) -> Expected:
    return Expected(frozenset(permitted.split()),
                    None if required is None else frozenset(required.split()), whole)


# The folders of submissions/ in each format.
EXPECTED: Dict[Format, Dict[Submissions, Expected]] = {
    Format.LEGACY: {
        Submissions.ACCEPTED: expect("AC", whole=WholeRule.ACCEPTED),
        Submissions.PARTIALLY_ACCEPTED: expect("AC WA TLE RTE", whole=WholeRule.PARTIAL),
        Submissions.WRONG_ANSWER: expect("AC WA", "WA"),
        Submissions.TIME_LIMIT_EXCEEDED: expect("AC WA TLE", "TLE"),
        Submissions.RUN_TIME_ERROR: expect("AC WA TLE RTE", "RTE"),
    },
    Format.V2023_07: {
        Submissions.ACCEPTED: expect("AC", whole=WholeRule.ACCEPTED),
        Submissions.PARTIALLY_ACCEPTED: expect("AC WA TLE RTE", whole=WholeRule.PARTIAL),
        Submissions.REJECTED: expect("AC WA TLE RTE", "WA TLE RTE"),
        Submissions.WRONG_ANSWER: expect("AC WA", "WA"),
        Submissions.TIME_LIMIT_EXCEEDED: expect("AC TLE", "TLE"),
        Submissions.RUN_TIME_ERROR: expect("AC RTE", "RTE"),
        Submissions.BRUTE_FORCE: expect("AC TLE RTE", "TLE RTE"),
    },
}


def folders_of(format: Format, scoring: bool) -> Dict[Submissions, Expected]:
    """The folders of submissions/ in FORMAT, for a SCORING problem or not: partially_accepted/
    is only a scoring problem's."""
    return {kind: expected for kind, expected in EXPECTED[format].items()
            if scoring or kind != Submissions.PARTIALLY_ACCEPTED}


def package_solutions(root: str, format: Format, scoring: bool = False) -> List[Solution]:
    submissions = os.path.join(root, "submissions")
    if not os.path.isdir(submissions):
        raise UsageError(f"{root}: no submissions/ folder")
    refuse_links_out(root, [submissions])
    folders = folders_of(format, scoring)
    by_name = {kind.value: kind for kind in folders}
    solutions = []
    for verdict in sorted(os.listdir(submissions), key=version_key):
        folder = os.path.join(submissions, verdict)
        if not os.path.isdir(folder):
            continue
        if verdict not in by_name:
            warn(f"{folder}: not a folder of the {format.value} format ({', '.join(by_name)}): "
                 "left out")
            continue
        solutions += [dataclasses.replace(solution, expects=folders[by_name[verdict]])
                      for solution in solutions_in(folder, by_name[verdict], folders=True)]
    if not solutions:
        raise UsageError(f"{submissions}: no solutions")
    return solutions


def named_solutions(root: str, format: Format, paths: List[str],
                    scoring: bool = False) -> List[Solution]:
    """The solutions PATHS name, judged with the package's settings: one of its submissions
    (or a folder of them) with what its folder expects; any other with no expectation. Where
    the time limit comes from the accepted solutions and none is named, the package's accepted
    solutions come first, to time it."""
    submissions = os.path.realpath(os.path.join(root, "submissions"))
    folders = folders_of(format, scoring)
    by_name = {kind.value: kind for kind in folders}
    found: List[Solution] = []
    others: List[str] = []
    for path in paths:
        if not os.path.lexists(path):
            raise UsageError(f"{path}: no such solution")
        parts = os.path.relpath(os.path.realpath(path), submissions).split(os.sep)
        if parts[0] not in by_name or len(parts) > 2:
            others.append(path)
            continue
        folder = os.path.join(submissions, parts[0])
        inside = solutions_in(folder, by_name[parts[0]], folders=True)
        chosen = [solution for solution in inside
                  if len(parts) == 1 or os.path.basename(solution.path) == parts[1]]
        if not chosen:
            raise UsageError(f"{path}: no solution kit-judge can judge")
        found += chosen
    found += find_solutions(others)
    return [dataclasses.replace(solution, expects=folders[solution.expected])
            if solution.expected is not None else solution for solution in found]


def accepted_solutions(root: str, format: Format) -> List[Solution]:
    """The package's accepted solutions, which time the limit."""
    folder = os.path.join(root, "submissions", "accepted")
    solutions = (solutions_in(folder, Submissions.ACCEPTED, folders=True)
                 if os.path.isdir(folder) else [])
    return [dataclasses.replace(solution, expects=EXPECTED[format][Submissions.ACCEPTED])
            for solution in solutions]


def agrees(expected: Expected, verdicts: List[Verdict]) -> bool:
    """Whether the verdicts of a solution's tests agree with what its folder expects."""
    got = {AS_FORMAT.get(verdict, str(verdict)) for verdict in verdicts}
    return got <= expected.permitted and (expected.required is None or
                                          bool(got & expected.required))


def graded(grading: Grading, results: "List[Result]") -> Optional[Whole]:
    """RESULTS graded: each run's verdict in the format's terms (a failed start or a checker's
    failure is a judging error), with the score its validator gave it."""
    return grade(grading, {result.test.number: Run(
        AS_FORMAT.get(result.verdict, JE) if result.verdict is not None else JE,
        result.validator_score) for result in results})


def agreement(entry: "Entry") -> Optional[bool]:
    """None without an expected verdict, else whether the results agree with it: in a scoring
    problem, for accepted/ and partially_accepted/, whether the whole result, graded, is
    accepted (and, for the latter, short of the full score)."""
    expects = entry.solution.expects
    if expects is None:
        return None
    if expects.grading is not None and expects.whole is not None:
        whole = graded(expects.grading, entry.results)
        if whole is None:
            return False
        return whole.verdict == "AC" and (expects.whole == WholeRule.ACCEPTED or
                                          not whole.fully_accepted)
    return agrees(expects, [result.verdict for result in entry.results
                            if result.verdict is not None])
