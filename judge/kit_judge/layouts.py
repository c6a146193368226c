"""The tests of a problem, found in one of three layouts: NAME.in + NAME.ans; data/sample then
data/secret, in nested groups too; tests/NN + tests/NN.a. A package's data/ is taken in the
order its format defines, lexicographic by name group by group; the other layouts in version
order."""

import dataclasses
import os
from typing import Any, List, Mapping

from .errors import UsageError
from .links import refuse_links_out
from .numbers import TALLY_RANGE, counted
from .ordering import version_key


@dataclasses.dataclass(frozen=True, slots=True)  # One a test, and a session may have many.
class Test:
    name: str
    input: str
    answer: str
    number: int = 0  # From 1, in the judging order; 0 while the tests are being found.
    # In a package, what its test groups' testdata.yaml files set for it (see testdata).
    group_settings: Mapping[str, Any] = dataclasses.field(default_factory=dict, compare=False)


def regular_files(folder: str) -> List[str]:
    return [entry.name for entry in os.scandir(folder)
            if entry.is_file() and not entry.name.startswith(".")]


def flat_tests(folder: str) -> List[Test]:
    return [Test(name[:-3], os.path.join(folder, name), os.path.join(folder, name[:-3] + ".ans"))
            for name in regular_files(folder) if name.endswith(".in")]


def numbered_tests(folder: str) -> List[Test]:
    return [Test(name, os.path.join(folder, name), os.path.join(folder, name + ".a"))
            for name in regular_files(folder) if not name.endswith(".a")]


def data_tests(data: str) -> List[Test]:
    """data/sample before data/secret, each in lexicographic order of its tests' and groups'
    names; groups nested below keep their path in the name."""
    tests: List[Test] = []
    for part in ("sample", "secret"):
        top = os.path.join(data, part)
        found = []
        for folder, _, files in os.walk(top):
            for name in files:
                if name.endswith(".in"):
                    path = os.path.join(folder, name)
                    test_name = os.path.relpath(path, data)[:-3].replace(os.sep, "/")
                    found.append(Test(test_name, path, path[:-3] + ".ans"))
        tests += sorted(found, key=lambda test: test.name.split("/"))
    return tests


def out_hint(missing: List[str]) -> str:
    """Where answers are missing, the NAME.out files found in their place, as some packages
    name their answers."""
    found = [os.path.splitext(answer)[0] + ".out" for answer in missing]
    found = [path for path in found if os.path.isfile(path)]
    if not found:
        return ""
    return (f" ({counted(len(found), 'answer')} named .out found, such as {found[0]}: kit-judge "
            "reads answers named .ans)")


def find_tests(root: str) -> List[Test]:
    """The tests of ROOT in their judging order, checked whole: every input has its answer."""
    if not os.path.isdir(root):
        raise UsageError(f"{root}: no such folder of tests")
    folder = root
    if os.path.isdir(os.path.join(root, "data")):
        folder = os.path.join(root, "data")
    if any(os.path.isdir(os.path.join(folder, part)) for part in ("sample", "secret")):
        tests = data_tests(folder)
    else:
        if not flat_tests(folder) and os.path.isdir(os.path.join(folder, "tests")):
            folder = os.path.join(folder, "tests")
        tests = flat_tests(folder) or numbered_tests(folder)
        tests.sort(key=lambda test: version_key(test.name))
    if not tests:
        raise UsageError(f"{root}: no tests (NAME.in and NAME.ans, data/sample and data/secret, "
                         "or tests/NN and tests/NN.a)")
    refuse_links_out(root, [path for test in tests for path in (test.input, test.answer)])
    missing = [test.answer for test in tests if not os.path.isfile(test.answer)]
    if missing:
        raise UsageError(f"{root}: {counted(len(missing), 'test')} without an answer: " +
                         ", ".join(missing) + out_hint(missing))
    unreadable = [path for test in tests for path in (test.input, test.answer)
                  if not os.access(path, os.R_OK)]
    if unreadable:
        raise UsageError(f"{root}: cannot read " + ", ".join(unreadable))
    if len(tests) > TALLY_RANGE[1]:
        raise UsageError(f"{root}: {len(tests)} tests, more than the kit numbers (32767)")
    return [dataclasses.replace(test, input=os.path.abspath(test.input),
                                answer=os.path.abspath(test.answer), number=number)
            for number, test in enumerate(tests, 1)]
