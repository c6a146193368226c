"""The scores of a scoring problem: its test groups as a tree (data/, then its folders, each
with its tests and subgroups in the judging order) with each group's rule from its
testdata.yaml, and the grading of a solution's runs over that tree into a verdict and a score
for each group and for the whole. Two rules, as the package gives them:

- the grading keys (on_reject, grader_flags, accept_score, reject_score, range, and
  problem.yaml's grading), graded as the format's default grader grades: the legacy format's,
  and the 2023-07 format's as its reference tool reads it;
- the 2023-07 format's own `scoring` map (score, max_score, aggregation).

Nothing here runs or writes: the runs' verdicts and their validator's scores (read from each
run's feedback folder) come in, the records of the grading go out."""

import dataclasses
import difflib
import enum
import math
import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from .errors import UsageError
from .layouts import Test
from .package_yaml import Settings, as_number

AC, WA, TLE, RTE, JE = "AC", "WA", "TLE", "RTE", "JE"
# The default grader's order of the verdicts, worst first.
WORST_FIRST = (JE, RTE, TLE, WA, AC)
VERDICT_MODES = ("worst_error", "no_errors", "first_error", "always_accept")
SCORE_MODES = ("sum", "avg", "min", "max")
GRADER_FLAGS = VERDICT_MODES + SCORE_MODES + ("ignore_sample", "accept_if_any_accepted")
# testdata.yaml's keys of each rule.
GRADER_KEYS = ("on_reject", "grading", "grader_flags", "accept_score", "reject_score", "range")
SCORING_KEY = "scoring"


class Model(enum.Enum):
    GRADER = "grading keys, by the default grader"
    SCORING = "the 2023-07 scoring map"


class ValidatorScores(enum.Enum):
    """Whether the output validator's score.txt gives an accepted test its score."""
    NONE = "none"  # A score.txt is its error.
    ALLOWED = "allowed"
    REQUIRED = "required"  # Where it gives none, its error.


@dataclasses.dataclass(frozen=True)
class Rule:
    """How a group grades what it holds. By the grading keys: ON_REJECT_BREAK stops at its
    first item not accepted; VERDICT and AGGREGATION are the default grader's modes, with its
    two flags; ACCEPT_SCORE and REJECT_SCORE score a test the validator gave no score; RANGE
    bounds the group's score. By the scoring map: SCORE is an accepted test's score (times its
    validator's), AGGREGATION sum or min, MAX_SCORE the bound given."""

    aggregation: str = "sum"
    on_reject_break: bool = True
    verdict: str = "worst_error"
    ignore_sample: bool = False
    accept_if_any: bool = False
    accept_score: float = 1.0
    reject_score: float = 0.0
    range: Tuple[float, float] = (-math.inf, math.inf)
    score: float = 1.0
    max_score: Optional[float] = None


@dataclasses.dataclass(frozen=True)
class Group:
    name: str  # Its folder, from the package's root: data, data/secret, data/secret/g1.
    rule: Rule
    items: Tuple[Union["Group", int], ...]  # Its subgroups, and its tests by number.

    def every_group(self) -> List["Group"]:
        """This group and those below it, each before its subgroups."""
        return [self] + [inner for item in self.items if isinstance(item, Group)
                         for inner in item.every_group()]


@dataclasses.dataclass(frozen=True)
class Grading:
    model: Model
    root: Group
    validator_scores: ValidatorScores
    objective: str = "max"  # Whether the best score is the highest or the lowest.


@dataclasses.dataclass(frozen=True)
class Run:
    """What grading takes of a run: its verdict in the format's terms, and the score its
    output validator gave it."""
    verdict: str
    validator_score: Optional[float] = None


@dataclasses.dataclass(frozen=True)
class Graded:
    """A group as graded: its verdict and score, its greatest score where known, the tests it
    counted (with on_reject: break, up to the first not accepted), each one's score, and its
    subgroups graded."""

    name: str
    verdict: str
    score: float
    max_score: Optional[float]
    counted: Tuple[int, ...]
    test_scores: Mapping[int, float]
    groups: Tuple["Graded", ...]

    def every_group(self) -> List["Graded"]:
        """This group and those below it, each before its subgroups."""
        return [self] + [inner for group in self.groups for inner in group.every_group()]

    def all_test_scores(self) -> Dict[int, float]:
        scores = dict(self.test_scores)
        for group in self.groups:
            scores.update(group.all_test_scores())
        return scores


@dataclasses.dataclass(frozen=True)
class Whole:
    """A solution's result: the verdict and score of the whole (data/'s by the grading keys,
    data/secret's by the scoring map), the full score where known, and every group."""

    verdict: str
    score: float
    full_score: Optional[float]
    root: Graded

    @property
    def fully_accepted(self) -> bool:
        return self.verdict == AC and self.full_score is not None and \
            math.isclose(self.score, self.full_score, abs_tol=1e-9)


# The tree of groups.
def group_tree(tests: Sequence[Test], data: str,
               rule_of: Callable[[str], Rule]) -> Group:
    """The groups of TESTS (whose inputs are in DATA and its folders), each one's items in the
    tests' order, with RULE_OF(folder)."""
    children: Dict[str, List[Union[str, int]]] = {data: []}
    for test in tests:
        folder = os.path.dirname(test.input)
        if os.path.commonpath([data, folder]) != data:
            folder = data
        chain = [folder]
        while chain[-1] != data:
            chain.append(os.path.dirname(chain[-1]))
        for inner, outer in reversed(list(zip(chain, chain[1:]))):  # From data/ down.
            if inner not in children:
                children[inner] = []
                children[outer].append(inner)
        children[folder].append(test.number)
    root = os.path.dirname(data)

    def made(folder: str) -> Group:
        items: List[Union[Group, int]] = [made(item) if isinstance(item, str) else item
                                          for item in children[folder]]
        return Group(os.path.relpath(folder, root), rule_of(folder), tuple(items))
    return made(data)


# The rules, from the settings of each folder.
def grader_rule(folder: str, settings: Settings, at_root: bool,
                origin: Callable[[str], str]) -> Rule:
    """The rule of the grading keys in SETTINGS (FOLDER's, inherited; ORIGIN names the file
    that gave a key): one line on a flag the default grader does not know, or ignore_sample
    where it cannot apply."""
    flags = str(settings.get("grader_flags", "")).split()
    verdict, aggregation = "worst_error", "sum"
    for flag in flags:
        if flag not in GRADER_FLAGS:
            near = difflib.get_close_matches(flag, GRADER_FLAGS, n=1, cutoff=0.6)
            raise UsageError(f"{origin('grader_flags')}: grader_flags: {flag!r} is not a flag "
                             "of the default grader (" + ", ".join(GRADER_FLAGS) + ")" +
                             (f"; did you mean {near[0]}?" if near else ""))
        if flag in VERDICT_MODES:
            verdict = "worst_error" if flag == "no_errors" else flag
        elif flag in SCORE_MODES:
            aggregation = flag  # The last mode given wins.
    on_reject_break = settings.get("on_reject", "break") == "break"
    if "ignore_sample" in flags and not at_root:
        given = origin("grader_flags")
        raise UsageError(f"{folder}: grader_flags: ignore_sample" +
                         ("" if os.path.dirname(given) == folder else f" (from {given})") +
                         " holds only for data/ (give this group grader_flags of its own)")
    if "ignore_sample" in flags and on_reject_break:
        raise UsageError(f"{origin('grader_flags')}: grader_flags: ignore_sample with "
                         "on_reject: break, which may leave data/secret unjudged (give "
                         "on_reject: continue)")
    low, high = score_range(settings.get("range", "-inf +inf"))
    return Rule(aggregation, on_reject_break, verdict, "ignore_sample" in flags,
                "accept_if_any_accepted" in flags, number(settings, "accept_score", 1.0),
                number(settings, "reject_score", 0.0), (low, high))


def range_error(value: Any) -> str:
    """Why VALUE is no range of scores; "" when it is one."""
    words = str(value).split() if isinstance(value, str) else []
    bounds = [as_number(word) for word in words]
    if len(words) != 2 or None in bounds or any(math.isnan(b or 0) for b in bounds):
        return (f"{value!r} is not two numbers, the least score and the greatest (inf, -inf, "
                "+inf allowed)")
    if (bounds[0] or 0) > (bounds[1] or 0):
        return f"{value!r}: the least score is above the greatest"
    return ""


def score_range(value: Any) -> Tuple[float, float]:
    """A range checked by range_error."""
    low, high = (float(as_number(word) or 0) for word in str(value).split())
    return low, high


def number(settings: Settings, key: str, default: float) -> float:
    found = as_number(settings.get(key))
    return default if found is None else found


def scoring_rule(name: str, settings: Settings) -> Rule:
    """The rule of a folder's own scoring map (it is not inherited): by default, data/,
    data/secret and data/sample sum (data/sample's tests score 0), other groups take the
    minimum; an accepted test scores 1."""
    given: Mapping[str, Any] = settings.get(SCORING_KEY) or {}
    top = name in ("data", "data/secret", "data/sample")
    default_score = 0.0 if name == "data/sample" else 1.0
    score = as_number(given.get("score"))
    return Rule(aggregation=str(given.get("aggregation", "sum" if top else "min")),
                score=default_score if score is None else score,
                max_score=as_number(given.get("max_score")))


# Grading.
def grade(grading: Grading, runs: Mapping[int, Run]) -> Optional[Whole]:
    """The result of RUNS (by test number; a test without a run is left out, as a group
    without any); None without a run."""
    graded = grade_group(grading, grading.root, runs)
    if graded is None:
        return None
    if grading.model == Model.SCORING:
        # The whole is data/secret's, where the samples score nothing, as the later drafts of
        # the format say it; and a score only with its verdict accepted.
        secret = next((group for group in graded.groups if group.name == "data/secret"),
                      graded)
        return Whole(secret.verdict, secret.score if secret.verdict == AC else 0.0,
                     secret.max_score, graded)
    low, high = grading.root.rule.range
    best = low if grading.objective == "min" else high
    return Whole(graded.verdict, graded.score, best if math.isfinite(best) else None, graded)


def grade_group(grading: Grading, group: Group, runs: Mapping[int, Run]) -> Optional[Graded]:
    rule = group.rule
    results: List[Tuple[str, float, Optional[float]]] = []  # Verdict, score, greatest score.
    counted: List[int] = []
    test_scores: Dict[int, float] = {}
    groups: List[Graded] = []
    for item in group.items:
        if isinstance(item, Group):
            inner = grade_group(grading, item, runs)
            if inner is None:
                continue
            groups.append(inner)
            results.append((inner.verdict, inner.score, inner.max_score))
        elif item in runs:
            run = runs[item]
            score, greatest = test_score(grading.model, rule, run)
            test_scores[item] = score
            counted.append(item)
            results.append((run.verdict, score, greatest))
        else:
            continue
        if grading.model == Model.GRADER and results[-1][0] != AC and rule.on_reject_break:
            break
    if not results:
        return None
    if any(verdict == JE for verdict, _, _ in results):
        verdict, score = JE, 0.0
    elif grading.model == Model.GRADER:
        verdict, score = default_grader(rule, [(verdict, score) for verdict, score, _ in results])
    else:
        verdict, score = aggregated(rule, [(verdict, score) for verdict, score, _ in results])
    return Graded(group.name, verdict, score, greatest_score(grading.model, rule, results),
                  tuple(counted), test_scores, tuple(groups))


def test_score(model: Model, rule: Rule, run: Run) -> Tuple[float, Optional[float]]:
    """A test's score, and its greatest."""
    if model == Model.GRADER:
        if run.verdict != AC:
            return rule.reject_score, None
        return (rule.accept_score if run.validator_score is None else run.validator_score), None
    if run.verdict != AC:
        return 0.0, rule.score
    return rule.score * (1.0 if run.validator_score is None else run.validator_score), rule.score


def default_grader(rule: Rule, results: List[Tuple[str, float]]) -> Tuple[str, float]:
    """The format's default grader over a group's RESULTS, in order."""
    if rule.ignore_sample:
        if len(results) > 2:
            return JE, 0.0
        results = results[-1:]  # data/secret's, where there is a data/sample before it.
    verdicts = [verdict for verdict, _ in results]
    scores = [score for _, score in results]
    if rule.accept_if_any and AC in verdicts:
        verdict = AC
    elif rule.verdict == "always_accept":
        verdict = AC
    elif rule.verdict == "first_error":
        verdict = next((verdict for verdict in verdicts if verdict != AC), AC)
    else:
        verdict = min(verdicts, key=WORST_FIRST.index)
    if rule.aggregation == "avg":
        return verdict, sum(scores) / len(scores)
    if rule.aggregation in ("min", "max"):
        return verdict, (min if rule.aggregation == "min" else max)(scores)
    return verdict, sum(scores)


def aggregated(rule: Rule, results: List[Tuple[str, float]]) -> Tuple[str, float]:
    """A group's verdict and score by the 2023-07 scoring map: with min, accepted only where
    every item is, with sum, wherever one is; otherwise its first verdict not accepted."""
    verdicts = [verdict for verdict, _ in results]
    scores = [score for _, score in results]
    rejected = next((verdict for verdict in verdicts if verdict != AC), AC)
    if rule.aggregation == "min":
        return rejected, min(scores)
    return (AC if AC in verdicts else rejected), sum(scores)


def greatest_score(model: Model, rule: Rule,
                   results: List[Tuple[str, float, Optional[float]]]) -> Optional[float]:
    """A group's greatest score: by the grading keys, its range's upper end where it is
    finite; by the scoring map, its max_score, else its items' greatest, summed or least."""
    if model == Model.GRADER:
        return rule.range[1] if math.isfinite(rule.range[1]) else None
    if rule.max_score is not None:
        return rule.max_score
    greatest = [score for _, _, score in results]
    if None in greatest:
        return None
    known = [score for score in greatest if score is not None]
    return min(known) if rule.aggregation == "min" else sum(known)


def out_of_bounds(grading: Grading, whole: Whole) -> List[str]:
    """The groups whose score is outside their range (the grading keys) or above their
    max_score (the scoring map), as a line each."""
    lines = []
    rules = {group.name: group.rule for group in grading.root.every_group()}
    for graded in whole.root.every_group():
        rule = rules[graded.name]
        if grading.model == Model.GRADER:
            low, high = rule.range
            if not low <= graded.score <= high:
                lines.append(f"{graded.name}: score {shown_score(graded.score)} outside its "
                             f"range {shown_score(low)} {shown_score(high)}")
        elif graded.max_score is not None and graded.score > graded.max_score + 1e-9:
            lines.append(f"{graded.name}: score {shown_score(graded.score)} above its greatest, "
                         f"{shown_score(graded.max_score)}")
    return lines


def shown_score(score: float) -> str:
    """A score as the table and the page write it: whole where it is whole, else to two
    places."""
    if math.isinf(score):
        return "inf" if score > 0 else "-inf"
    return f"{score:.0f}" if score == int(score) else f"{score:.2f}"


# The files of a validator's score: by the grading keys, its score; by the scoring map, what
# the group's score is multiplied by (the 2023-07 drafts name it either way).
SCORE_FILES = {Model.GRADER: ("score.txt",),
               Model.SCORING: ("score.txt", "score_multiplier.txt")}


def validator_score(feedback: str, verdict: str,
                    grading: Grading) -> Tuple[Optional[float], str]:
    """The score the output validator wrote in its FEEDBACK folder for a run of VERDICT (an
    empty file is none), and why it is the validator's error ("" when it is not): a score on a
    rejected run, where the problem takes none, none where it must give one, or one that is not
    a number."""
    scores = grading.validator_scores
    given = []
    for name in SCORE_FILES[grading.model]:
        try:
            with open(os.path.join(feedback, name), "rb") as file:
                text = file.read(100).decode("ascii", errors="replace").strip()
        except OSError:
            continue
        if text:
            given.append((name, text))
    if not given:
        if scores == ValidatorScores.REQUIRED and verdict == AC:
            return None, "the output validator wrote no score.txt (validation: custom score)"
        return None, ""
    name, text = given[0]
    if len(given) > 1:
        return None, "the output validator wrote both score.txt and score_multiplier.txt"
    if verdict != AC:
        return None, f"the output validator wrote {name} for a run it rejected"
    if scores == ValidatorScores.NONE:
        return None, (f"the output validator wrote {name}, and the problem's validator gives "
                      "no scores (validation: custom score)")
    found = as_number(text)
    if found is None or not math.isfinite(found):
        return None, f"the output validator's {name} holds {text[:40]!r}, not a number"
    return found, ""
