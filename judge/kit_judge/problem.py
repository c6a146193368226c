"""A problem package's own settings, from its problem.yaml in either format it may be written
in (legacy, or 2023-07): the problem's type, how outputs are validated (with which flags and
which output validator), its limits and the rule that sets the time limit from the accepted
solutions. problem.yaml is read by python3-yaml and checked against the keys of its format;
the keys that would change the judging and that kit-judge does not apply are kept, to be
named once."""

import dataclasses
import enum
import math
import os
import re
from typing import Any, Dict, FrozenSet, List, Mapping, Optional, Tuple

from .errors import UsageError
from .limits import past_bound
from .links import refuse_links_out
from .package_yaml import Key, Kind, Settings, Use, as_number, check_settings, load_yaml
from .scoring import range_error
from .solutions import Solution, file_solution, folder_solution, why_not_judged

MAX_SECONDS = 1800  # The longest budget a totals line holds.


class Format(enum.Enum):
    LEGACY = "legacy"
    V2023_07 = "2023-07"


# problem_format_version as packages write it.
FORMAT_NAMES = {"legacy": Format.LEGACY, "2023-07": Format.V2023_07,
                "2023-07-draft": Format.V2023_07}


class ProblemType(enum.Enum):
    PASS_FAIL = "pass-fail"
    SCORING = "scoring"
    INTERACTIVE = "interactive"
    MULTI_PASS = "multi-pass"
    SUBMIT_ANSWER = "submit-answer"


class Validation(enum.Enum):
    DEFAULT = "default"  # The format's default output validator.
    CUSTOM = "custom"  # The package's own output validator.


@dataclasses.dataclass(frozen=True)
class TimeRule:
    """How the time limit is set: fixed (LIMIT seconds, from LIMIT_FROM), or from the accepted
    solutions' slowest run × MULTIPLIER (rounded up to RESOLUTION seconds where the package
    gives one); a time_limit_exceeded solution must exceed it, and gets it × SAFETY_MARGIN."""

    multiplier: float
    safety_margin: float
    limit: Optional[float] = None
    limit_from: str = ""
    resolution: Optional[float] = None


@dataclasses.dataclass(frozen=True)
class Problem:
    root: str
    format: Format
    version: str  # problem_format_version as written ("legacy" when not).
    types: FrozenSet[ProblemType]
    validation: Validation
    validator_flags: Tuple[str, ...]  # Of the output validator, default or custom.
    time: TimeRule
    memory_mib: Optional[float] = None
    output_mib: Optional[float] = None
    validator: Optional[Solution] = None  # The output validator, with custom validation.
    validator_scores: bool = False  # legacy validation: custom score.
    ignored: Tuple[str, ...] = ()  # What kit-judge does not apply, as it is named.
    # The legacy problem.yaml's grading keys, which a scoring problem grades by.
    grading: Mapping[str, Any] = dataclasses.field(default_factory=dict, compare=False)
    # The 2023-07 format's constants, as the text that stands for {{name}}.
    constants: Mapping[str, str] = dataclasses.field(default_factory=dict, compare=False)

    @property
    def interactive(self) -> bool:
        return ProblemType.INTERACTIVE in self.types

    @property
    def scoring(self) -> bool:
        return ProblemType.SCORING in self.types

    def described(self) -> str:
        """The format read, as the session's header says it."""
        if self.version == self.format.value:
            return f"{self.format.value} format"
        return f"{self.format.value} format (problem_format_version: {self.version})"


def budget_error(value: Any) -> str:
    """Why a time limit in seconds is one no budget holds; "" when one does."""
    seconds = as_number(value) or 0
    return f"{seconds:g} s is past the longest budget, {MAX_SECONDS} s" \
        if seconds > MAX_SECONDS else ""


# The keys of each format, as the package format defines them; those the format's reference tool
# takes with no value may be empty.
LICENSES = ("unknown", "public domain", "cc0", "cc by", "cc by-sa", "educational", "permission")
SIZE = Key(Kind.WHOLE, least=1, check=lambda value: past_bound(as_number(value) or 0, "MiB"))
NOT_APPLIED = Key(Kind.WHOLE, Use.IGNORED, least=1)
SHARED_LIMITS = {"memory": SIZE, "output": SIZE, "code": NOT_APPLIED,
                 "compilation_time": NOT_APPLIED, "compilation_memory": NOT_APPLIED,
                 "validation_time": NOT_APPLIED, "validation_memory": NOT_APPLIED,
                 "validation_output": NOT_APPLIED}


def uuid_error(value: Any) -> str:
    import uuid  # Here: it loads the platform module, a millisecond or two of every start.
    try:
        uuid.UUID(value)
    except ValueError:
        return f"{value!r} is not a UUID"
    return ""


def legacy_validation_error(value: Any) -> str:
    words = value.split()
    if (not words or words[0] not in ("default", "custom") or
            (words[0] == "default" and words[1:]) or
            not set(words[1:]) <= {"interactive", "score"} or len(set(words)) < len(words)):
        return (f"{value!r} is not default, or custom followed by interactive, score or both")
    return ""


def types_error(value: Any) -> str:
    types = {value} if isinstance(value, str) else set(value)
    if {"pass-fail", "scoring"} <= types:
        return "a problem is pass-fail or scoring, not both"
    if "submit-answer" in types and types & {"interactive", "multi-pass"}:
        return "a submit-answer problem is neither interactive nor multi-pass"
    return ""


def names_error(value: Any) -> str:
    if isinstance(value, str) or (isinstance(value, dict) and all(
            isinstance(language, str) and isinstance(name, str)
            for language, name in value.items())):
        return ""
    return "is not a name, or a mapping of language codes to names"


CREDITS = ("authors", "contributors", "testers", "translators", "packagers", "acknowledgements")


def credits_error(value: Any) -> str:
    if isinstance(value, str):
        return ""
    if not isinstance(value, dict):
        return "is not a name, or a mapping of " + ", ".join(CREDITS)
    for name in value:
        if name not in CREDITS:
            return f"{name!r} is not one of " + ", ".join(CREDITS)
    return ""


CONSTANT_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")


def constants_error(value: Any) -> str:
    bad = [name for name in value if not CONSTANT_NAME.fullmatch(str(name))]
    return f"{bad[0]!r} is not a constant's name ([a-zA-Z_][a-zA-Z0-9_]*)" if bad else ""


def languages_error(value: Any) -> str:
    if value == "all" or (isinstance(value, list) and
                          all(isinstance(item, str) for item in value)):
        return ""
    return "is not all, or a list of language codes"


LEGACY_KEYS: Dict[str, Key] = {
    "problem_format_version": Key(Kind.TEXT),
    "type": Key(Kind.TEXT, choices=("pass-fail", "scoring")),
    "name": Key(Kind.TEXT, Use.ABOUT, empty=True),
    "uuid": Key(Kind.TEXT, Use.ABOUT, check=uuid_error, empty=True),
    "author": Key(Kind.TEXT, Use.ABOUT, empty=True),
    "source": Key(Kind.TEXT, Use.ABOUT, empty=True),
    "source_url": Key(Kind.TEXT, Use.ABOUT, empty=True),
    "license": Key(Kind.TEXT, Use.ABOUT, choices=LICENSES),
    "rights_owner": Key(Kind.TEXT, Use.ABOUT, empty=True),
    "limits": Key(Kind.MAPPING, keys=dict(
        SHARED_LIMITS, time_multiplier=Key(Kind.NUMBER, least=0, above=True),
        time_safety_margin=Key(Kind.NUMBER, least=0, above=True))),
    "validation": Key(Kind.TEXT, check=legacy_validation_error),
    "validator_flags": Key(Kind.TEXT),
    "grading": Key(Kind.MAPPING, keys={
        "objective": Key(Kind.TEXT, Use.IGNORED, choices=("min", "max")),
        "show_test_data_groups": Key(Kind.FLAG, Use.ABOUT),
        "on_reject": Key(Kind.TEXT, Use.IGNORED,
                         choices=("first_error", "worst_error", "grade")),
        "accept_score": Key(Kind.NUMBER, Use.IGNORED),
        "reject_score": Key(Kind.NUMBER, Use.IGNORED),
        "range": Key(Kind.ANY, Use.IGNORED, check=range_error)}),
    "keywords": Key(Kind.TEXT, Use.ABOUT),
}

V2023_07_KEYS: Dict[str, Key] = {
    "problem_format_version": Key(Kind.TEXT),
    "type": Key(Kind.TEXT_OR_WORDS, choices=tuple(kind.value for kind in ProblemType),
                check=types_error),
    "name": Key(Kind.ANY, Use.ABOUT, check=names_error),
    "uuid": Key(Kind.TEXT, Use.ABOUT, check=uuid_error),
    "version": Key(Kind.TEXT, Use.ABOUT, empty=True),
    "credits": Key(Kind.ANY, Use.ABOUT, check=credits_error, empty=True),
    "source": Key(Kind.SOURCES, Use.ABOUT),
    "license": Key(Kind.TEXT, Use.ABOUT, choices=LICENSES),
    "rights_owner": Key(Kind.PEOPLE, Use.ABOUT, empty=True),
    "embargo_until": Key(Kind.DATE, Use.ABOUT, empty=True),
    "limits": Key(Kind.MAPPING, keys=dict(
        SHARED_LIMITS,
        time_multipliers=Key(Kind.MAPPING, keys={
            "ac_to_time_limit": Key(Kind.NUMBER, least=1),
            "time_limit_to_tle": Key(Kind.NUMBER, least=1)}),
        time_limit=Key(Kind.NUMBER, least=0, above=True, check=budget_error),
        time_resolution=Key(Kind.NUMBER, least=0, above=True),
        validation_passes=Key(Kind.WHOLE, Use.IGNORED, least=2))),
    "keywords": Key(Kind.WORDS, Use.ABOUT),
    "languages": Key(Kind.ANY, Use.ABOUT, check=languages_error),
    "allow_file_writing": Key(Kind.FLAG, Use.IGNORED),
    "constants": Key(Kind.MAPPING, check=constants_error,
                     each=Key(Kind.ANY, check=lambda value: "" if isinstance(
                         value, (str, int, float)) and not isinstance(value, bool)
                         else "is not a string or a number")),
}

FORMAT_KEYS = {Format.LEGACY: LEGACY_KEYS, Format.V2023_07: V2023_07_KEYS}
# The keys of the legacy problem.yaml that only a scoring problem applies: named as not applied
# in a pass-fail one.
GRADED_KEYS = ("grading.objective", "grading.on_reject", "grading.accept_score",
               "grading.reject_score", "grading.range")
# The defaults of the time rule where problem.yaml gives none.
DEFAULT_TIMES = {Format.LEGACY: (5.0, 2.0), Format.V2023_07: (2.0, 1.5)}
# The folder of the output validator, in each format (and the other's name, as packages have it).
VALIDATOR_FOLDERS = {Format.LEGACY: ("output_validators", "output_validator"),
                     Format.V2023_07: ("output_validator", "output_validators")}
# The types kit-judge does not judge: a session of them is refused.
NOT_JUDGED = {ProblemType.MULTI_PASS: "a multi-pass problem",
              ProblemType.SUBMIT_ANSWER: "a submit-answer problem"}


def read_problem(root: str) -> Problem:
    """The settings of the package at ROOT (the format's defaults without a problem.yaml),
    checked whole before anything runs."""
    path = os.path.join(root, "problem.yaml")
    settings = load_yaml(path) if os.path.isfile(path) else {}
    version = settings.get("problem_format_version", "legacy")
    if version not in FORMAT_NAMES:
        raise UsageError(f"{path}: problem_format_version: {version!r} is not a format "
                         "kit-judge reads (" + ", ".join(FORMAT_NAMES) + ")")
    format = FORMAT_NAMES[version]
    checked = check_settings(path, settings, FORMAT_KEYS[format],
                             f"problem.yaml in the {format.value} format")
    return problem_from(root, format, version, settings, checked.ignored)


def problem_from(root: str, format: Format, version: str, settings: Settings,
                 ignored: List[str]) -> Problem:
    """The record of checked SETTINGS."""
    limits: Mapping[str, Any] = settings.get("limits", {})
    types, validation, scores = kinds_of(root, format, settings)
    refuse_unjudged(types, os.path.join(root, "problem.yaml"))
    if ProblemType.SCORING in types:
        # A scoring problem grades by them.
        ignored = [key for key in ignored if key not in GRADED_KEYS]
    elif scores:
        ignored.append("validation: score (judged as pass-fail)")
    if format == Format.V2023_07 and os.path.isfile(
            os.path.join(root, "submissions", "submissions.yaml")):
        ignored.append("submissions/submissions.yaml")
    validator = None
    if ProblemType.INTERACTIVE in types and validation != Validation.CUSTOM:
        raise UsageError(f"{root}: an interactive problem, and no "
                         f"{VALIDATOR_FOLDERS[format][0]}/ folder for its interactor")
    if validation == Validation.CUSTOM:
        validator = find_validator(root, format)
    elif os.path.isdir(os.path.join(root, "output_validators")):
        ignored.append("output_validators/ (validation is default)" if format == Format.LEGACY
                       else "output_validators/ (the 2023-07 format's is output_validator/)")
    flags = tuple(settings.get("validator_flags", "").split())
    constants = {name: str(value) for name, value in settings.get("constants", {}).items()}
    if constants:
        ignored.append("constants in the sources of validators and submissions (applied in "
                       "testdata.yaml)")
    return Problem(root, format, version, frozenset(types), validation, flags,
                   time_rule(root, format, limits), mib(limits, "memory"), mib(limits, "output"),
                   validator, scores, tuple(ignored), settings.get("grading", {}), constants)


def kinds_of(root: str, format: Format,
             settings: Settings) -> Tuple[List[ProblemType], Validation, bool]:
    """The problem's types, its validation, and whether its validator gives scores."""
    declared = settings.get("type", "pass-fail")
    types = [ProblemType(name) for name in ([declared] if isinstance(declared, str)
                                            else declared)]
    if format == Format.V2023_07:
        # Custom validation is the package's own validator, wherever the folder is there.
        custom = os.path.isdir(os.path.join(root, "output_validator"))
        return types, Validation.CUSTOM if custom else Validation.DEFAULT, False
    words = settings.get("validation", "default").split()
    if "interactive" in words:
        types.append(ProblemType.INTERACTIVE)
    validation = Validation(words[0])
    return types, validation, "score" in words


def mib(limits: Mapping[str, Any], key: str) -> Optional[float]:
    return as_number(limits.get(key))


def time_rule(root: str, format: Format, limits: Mapping[str, Any]) -> TimeRule:
    multiplier, margin = DEFAULT_TIMES[format]
    given = limits.get("time_multipliers", {}) if format == Format.V2023_07 else {
        "ac_to_time_limit": limits.get("time_multiplier"),
        "time_limit_to_tle": limits.get("time_safety_margin")}
    multiplier = as_number(given.get("ac_to_time_limit")) or multiplier
    margin = as_number(given.get("time_limit_to_tle")) or margin
    limit, limit_from = as_number(limits.get("time_limit")), "problem.yaml limits.time_limit"
    if limit is None:
        limit, limit_from = time_limit_file(root), ".timelimit"
    return TimeRule(multiplier, margin, limit, limit_from if limit is not None else "",
                    as_number(limits.get("time_resolution")))


def time_limit_file(root: str) -> Optional[float]:
    """The time limit in seconds that a package's .timelimit file holds, if it has one."""
    path = os.path.join(root, ".timelimit")
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        text = file.read(100).decode("ascii", errors="replace").strip()
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not 0 < seconds <= MAX_SECONDS:
        raise UsageError(f"{path}: {text!r} is not a time limit in seconds (over 0, to "
                         f"{MAX_SECONDS})")
    return seconds


def refuse_unjudged(types: List[ProblemType], path: str) -> None:
    for kind, said in NOT_JUDGED.items():
        if kind in types:
            raise UsageError(f"{path}: {said}, which kit-judge does not judge (it judges "
                             "pass-fail, scoring and interactive problems)")


def find_validator(root: str, format: Format) -> Solution:
    """The package's output validator: the one program, source or folder of sources in its
    format's folder (output_validators/ or output_validator/), or that folder's own sources."""
    for name in VALIDATOR_FOLDERS[format]:
        folder = os.path.join(root, name)
        if os.path.isdir(folder):
            break
    else:
        raise UsageError(f"{root}: custom validation, and no {VALIDATOR_FOLDERS[format][0]}/ "
                         "folder")
    refuse_links_out(root, [folder])
    entries = [entry for entry in sorted(os.listdir(folder)) if not entry.startswith(".")]
    inside = [os.path.join(folder, entry) for entry in entries]
    if len(inside) == 1 and os.path.isdir(inside[0]):
        found = folder_solution(inside[0], "output validator", None)
    elif len(inside) == 1 and not why_not_judged(inside[0]):
        found = file_solution(inside[0], "output validator")
    else:
        found = folder_solution(folder, "output validator", None)
    if isinstance(found, str):
        raise UsageError(f"{folder}: no output validator kit-judge can build: {found}")
    return found

