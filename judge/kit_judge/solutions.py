"""The solutions to judge: found among the paths given, and how each is built and run."""

import dataclasses
import os
import shlex
import shutil
import threading
from typing import TYPE_CHECKING, Dict, List, Optional

from .errors import UsageError
from .ordering import version_key

if TYPE_CHECKING:
    from .runs import Result

SOURCE_SUFFIXES = (".c", ".cpp", ".py")


@dataclasses.dataclass
class Solution:
    path: str
    label: str
    expected: Optional[str] = None  # The submissions folder's name, with --package.
    session: str = ""  # Its work folder.
    program: str = ""  # What runs: the built program for a source.
    build_failed: bool = False
    results: "List[Result]" = dataclasses.field(default_factory=list)
    lock: threading.Lock = dataclasses.field(default_factory=threading.Lock)
    done: "Dict[int, Result]" = dataclasses.field(default_factory=dict)  # Until tallied.
    tallied: int = 0
    totals_offset: int = 0
    printed: int = 0

    def __post_init__(self) -> None:
        self.path = os.path.abspath(self.path)
        self.program = self.program or self.path

    def is_source(self) -> bool:
        return self.path.endswith(SOURCE_SUFFIXES)


def runnable(path: str) -> bool:
    return os.path.isfile(path) and (path.endswith(SOURCE_SUFFIXES) or os.access(path, os.X_OK))


def solutions_in(folder: str) -> List[str]:
    names = sorted(os.listdir(folder), key=version_key)
    return [os.path.join(folder, name) for name in names
            if not name.startswith(".") and runnable(os.path.join(folder, name))]


def find_solutions(paths: List[str]) -> List[Solution]:
    found = []
    for path in paths:
        if os.path.isdir(path):
            inside = solutions_in(path)
            if not inside:
                raise UsageError(f"{path}: no solutions in this folder")
            found += inside
        elif os.path.isfile(path):
            found.append(path)
        else:
            raise UsageError(f"{path}: no such solution")
    solutions, labels = [], set()
    for path in found:
        label, copy = os.path.basename(path), 1
        while label in labels:
            copy += 1
            label = f"{os.path.basename(path)}-{copy}"
        labels.add(label)
        solutions.append(Solution(path, label))
    return solutions


def interpreter() -> List[str]:
    """Python for .py solutions: $PYTHON, else the system's python3 (a sandboxed solution sees
    only the system folders), else python3 on the search path."""
    if os.environ.get("PYTHON"):
        return shlex.split(os.environ["PYTHON"])
    for folder in ("/usr/bin", "/bin", "/usr/local/bin"):
        if os.access(os.path.join(folder, "python3"), os.X_OK):
            return [os.path.join(folder, "python3")]
    return [shutil.which("python3") or "python3"]


def build_command(source: str, program: str) -> List[str]:
    """The usual compile command of a .c or .cpp source, with $CC $CFLAGS or $CXX $CXXFLAGS;
    for a .py source, Python's compile, which writes nothing, so that a syntax error is a
    failed start and not a runtime error."""
    env = os.environ
    if source.endswith(".py"):
        return interpreter() + ["-c", "import sys; compile(open(sys.argv[1], 'rb').read(), "
                                "sys.argv[1], 'exec')", source]
    if source.endswith(".c"):
        return (shlex.split(env.get("CC", "cc")) + shlex.split(env.get("CFLAGS", "-O2")) +
                ["-o", program, source, "-lm"])
    return (shlex.split(env.get("CXX", "c++")) + shlex.split(env.get("CXXFLAGS", "-O2")) +
            ["-o", program, source])


def run_command(solution: Solution, place: str) -> List[str]:
    """The solution's command, its program at PLACE."""
    if solution.path.endswith(".py") and not solution.build_failed:
        return interpreter() + [place]
    return [place]
