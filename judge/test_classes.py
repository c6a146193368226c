# The test classes of the judging tool's test files, MODULE.CLASS a line, for ctest to run each
# on its own: every class that holds a test, as unittest finds them, so that none is missed.
# A class that watches the machine's memory come back, or takes much of it (its
# machine_memory is true), is followed by " machine_memory": ctest runs one such at a time.
# Usage: python3 test_classes.py FILE_test.py...
import importlib
import os
import sys
import unittest
from typing import Iterator, List


def tests_of(suite: unittest.TestSuite) -> Iterator[unittest.TestCase]:
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from tests_of(test)
        else:
            yield test


def main(paths: List[str]) -> int:
    for path in paths:
        name = os.path.splitext(os.path.basename(path))[0]
        module = importlib.import_module(name)  # A file that does not load fails the listing.
        classes = {type(test) for test in
                   tests_of(unittest.defaultTestLoader.loadTestsFromModule(module))}
        for found in sorted(classes, key=lambda kind: kind.__name__):
            lock = " machine_memory" if getattr(found, "machine_memory", False) else ""
            print(f"{name}.{found.__name__}{lock}")
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main(sys.argv[1:]))
