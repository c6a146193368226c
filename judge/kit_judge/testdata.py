"""The settings of a package's test groups: each folder of data/ may hold a testdata.yaml, whose
keys hold for its tests and for the groups below it that do not set them again (but the 2023-07
format's scoring map, which holds for its own folder). Read and checked as problem.yaml is;
kit-judge applies the validators' flags, and in a scoring problem the keys that grade it, and
names what else it finds."""

import dataclasses
import os
import re
from typing import Any, Dict, List, Mapping, Optional, Tuple

from .errors import UsageError
from .layouts import Test
from .package_yaml import Checked, Key, Kind, Settings, Use, check_settings, load_yaml
from .problem import Format, Problem
from .scoring import (GRADER_KEYS, SCORING_KEY, Grading, Model, Rule, ValidatorScores,
                      grader_rule, group_tree, range_error, scoring_rule)


def flags_error(value: Any) -> str:
    if isinstance(value, str) or (isinstance(value, dict) and all(
            isinstance(name, str) and isinstance(flags, str) for name, flags in value.items())):
        return ""
    return "is not a string of flags, or a mapping of validator names to strings of flags"


# The keys of testdata.yaml, as the format's reference tool takes them in both formats; the
# grading keys apply only to a scoring problem, and are named as not applied in another.
TESTDATA_KEYS: Dict[str, Key] = {
    "input_validator_flags": Key(Kind.ANY, check=flags_error),
    "output_validator_flags": Key(Kind.TEXT),
    "on_reject": Key(Kind.TEXT, Use.IGNORED, choices=("break", "continue")),
    "grading": Key(Kind.TEXT, Use.IGNORED, choices=("default", "custom")),
    "grader_flags": Key(Kind.TEXT, Use.IGNORED),
    "accept_score": Key(Kind.NUMBER, Use.IGNORED),
    "reject_score": Key(Kind.NUMBER, Use.IGNORED),
    "range": Key(Kind.ANY, Use.IGNORED, check=range_error),
}
# The 2023-07 format's own rule of a group's score, in the scoring problems of that format.
SCORING_MAP = Key(Kind.MAPPING, keys={
    "score": Key(Kind.NUMBER, least=0), "max_score": Key(Kind.NUMBER, least=0),
    "aggregation": Key(Kind.TEXT, choices=("sum", "min"))})


def testdata_keys(format: Format, scoring: bool) -> Dict[str, Key]:
    """The keys of testdata.yaml in FORMAT, for a scoring problem or not."""
    if not scoring:
        return TESTDATA_KEYS
    keys = {name: dataclasses.replace(key, use=Use.APPLIED) if name in GRADER_KEYS else key
            for name, key in TESTDATA_KEYS.items()}
    if format == Format.V2023_07:
        keys[SCORING_KEY] = SCORING_MAP
    return keys


@dataclasses.dataclass(frozen=True)
class GroupSettings:
    """The tests, each with its groups' settings; each folder of data/ with a test below it,
    with the settings that hold there (inherited) and those of its own testdata.yaml; the keys
    found that kit-judge does not apply, as they are named."""
    tests: List[Test]
    folders: Mapping[str, Settings]
    own: Mapping[str, Settings]
    ignored: Tuple[str, ...]


def output_flags(test: Test) -> Tuple[str, ...]:
    """The flags its groups give the output validator on TEST."""
    return tuple(str(test.group_settings.get("output_validator_flags", "")).split())


def input_flags(test: Test, validator: str) -> Tuple[str, ...]:
    """The flags of the input validator named VALIDATOR on TEST: its group's string, or its
    entry in the group's mapping of validators."""
    given = test.group_settings.get("input_validator_flags", "")
    if isinstance(given, dict):  # By the validator's name, with or without its ending.
        given = given.get(validator, given.get(os.path.splitext(validator)[0], ""))
    return tuple(str(given).split())


CONSTANT = re.compile(r"\{\{([a-zA-Z_][a-zA-Z0-9_]*)\}\}")


def with_constants(value: Any, constants: Mapping[str, str]) -> Any:
    """VALUE, read from a testdata.yaml, with each {{name}} of its strings (and of the strings
    of its mappings and lists) replaced by the constant of that name; one of no constant's name
    is left as it is."""
    if isinstance(value, str):
        return CONSTANT.sub(lambda found: constants.get(found.group(1), found.group(0)), value)
    if isinstance(value, dict):
        return {key: with_constants(inner, constants) for key, inner in value.items()}
    if isinstance(value, list):
        return [with_constants(inner, constants) for inner in value]
    return value


def read_group_settings(root: str, tests: List[Test], format: Format = Format.LEGACY,
                        scoring: bool = False,
                        constants: Optional[Mapping[str, str]] = None) -> GroupSettings:
    """TESTS, the tests of the package at ROOT (in FORMAT, of a SCORING problem or not), each
    with the settings of the testdata.yaml files of data/ and its groups, their {{name}}s
    replaced by the package's CONSTANTS; and the keys found that kit-judge does not apply, each
    named once: "FILE: KEY", or "testdata.yaml: KEY (in N files)"."""
    data = os.path.join(root, "data")
    by_folder: Dict[str, Settings] = {}
    own_by_folder: Dict[str, Settings] = {}
    ignored: Dict[str, List[str]] = {}  # The files of each key.
    keys = testdata_keys(format, scoring)

    def settings_of(folder: str) -> Settings:
        if folder not in by_folder:
            inherited = dict(settings_of(os.path.dirname(folder))) if folder != data else {}
            path = os.path.join(folder, "testdata.yaml")
            if os.path.isfile(path):
                own = with_constants(load_yaml(path), constants or {})
                checked: Checked = check_settings(path, own, keys, "testdata.yaml")
                if own.get("grading") == "custom" and scoring:
                    checked.ignored.append("grading: custom (graded by the default grader)")
                for key in checked.ignored:
                    ignored.setdefault(key, []).append(os.path.relpath(path, root))
                own_by_folder[folder] = own
                inherited.update((key, value) for key, value in own.items()
                                 if key != SCORING_KEY)
            by_folder[folder] = inherited
        return by_folder[folder]

    grouped = []
    for test in tests:
        folder = os.path.dirname(test.input)
        inside = os.path.commonpath([data, folder]) == data
        grouped.append(dataclasses.replace(test, group_settings=settings_of(folder))
                       if inside else test)
    return GroupSettings(grouped, by_folder, own_by_folder,
                         tuple(f"{files[0]}: {key}" if len(files) == 1 else
                               f"testdata.yaml: {key} (in {len(files)} files)"
                               for key, files in ignored.items()))


def grading_of(problem: Problem, tests: List[Test], settings: GroupSettings) -> Optional[Grading]:
    """How a scoring problem grades TESTS (the tests judged, numbered), by its testdata.yaml
    files: by the 2023-07 format's scoring map where one of them holds one, else by the grading
    keys, over which the legacy problem.yaml's grading keys win; None for a problem that is not
    scoring."""
    if not problem.scoring:
        return None
    root = problem.root
    data = os.path.join(root, "data")
    with_map = [folder for folder, own in settings.own.items() if SCORING_KEY in own]
    with_keys = [folder for folder, own in settings.own.items()
                 if any(key in own for key in GRADER_KEYS)]
    if with_map and with_keys:
        raise UsageError(f"{os.path.join(with_map[0], 'testdata.yaml')}: scoring, and "
                         f"{os.path.join(with_keys[0], 'testdata.yaml')} has the grading keys: a "
                         "package grades by the 2023-07 scoring map or by the grading keys, not "
                         "both")
    if problem.format == Format.V2023_07:
        scores = ValidatorScores.ALLOWED
    else:
        scores = ValidatorScores.REQUIRED if problem.validator_scores else ValidatorScores.NONE
    if with_map:
        def map_rule(folder: str) -> Rule:
            return scoring_rule(os.path.relpath(folder, root).replace(os.sep, "/"),
                                settings.own.get(folder, {}))
        return Grading(Model.SCORING, group_tree(tests, data, map_rule), scores)

    from_problem = problem_grading(problem.grading)

    def keys_rule(folder: str) -> Rule:
        given = dict(settings.folders.get(folder, {}))
        given.update(from_problem)

        def origin(key: str) -> str:
            """The file that gave FOLDER's KEY."""
            if key in from_problem:
                return os.path.join(root, "problem.yaml")
            place = folder
            while place != data and key not in settings.own.get(place, {}):
                place = os.path.dirname(place)
            return os.path.join(place, "testdata.yaml")
        return grader_rule(folder, given, folder == data, origin)
    return Grading(Model.GRADER, group_tree(tests, data, keys_rule), scores,
                   str(problem.grading.get("objective", "max")))


def problem_grading(grading: Mapping[str, Any]) -> Settings:
    """The legacy problem.yaml's grading keys that hold for every group, as testdata.yaml
    keys, as the format's reference tool reads them."""
    given: Settings = {key: grading[key] for key in ("accept_score", "reject_score", "range")
                       if grading.get(key) is not None}
    on_reject = {"first_error": "break", "grade": "continue"}.get(grading.get("on_reject", ""))
    if on_reject is not None:
        given["on_reject"] = on_reject
    return given
