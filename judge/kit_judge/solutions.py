"""The solutions to judge: found among the paths given, and how each is built and run. A solution
is a program, a source, or (in a package) a folder of sources judged as one program."""

import dataclasses
import enum
import functools
import os
import re
import shlex
import shutil
import subprocess
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple

from .environment import ENVIRONMENT
from .errors import UsageError, warn
from .languages import Language, may_be_source, table
from .ordering import version_key
from .sandbox import SYSTEM_FOLDERS

if TYPE_CHECKING:
    from .package import Expected

# Where interpreters are looked for: a sandboxed solution sees only the system folders.
SYSTEM_BIN = ("/usr/bin", "/bin", "/usr/local/bin")
# The C++ standards tried for the build, newest first.
CXX_STANDARDS = ("gnu++26", "gnu++23", "gnu++2b", "gnu++20", "gnu++2a", "gnu++17")


class Submissions(enum.Enum):
    """A package's folder of submissions, by the verdict its solutions are expected to get."""
    ACCEPTED = "accepted"
    WRONG_ANSWER = "wrong_answer"
    TIME_LIMIT_EXCEEDED = "time_limit_exceeded"
    RUN_TIME_ERROR = "run_time_error"
    REJECTED = "rejected"
    BRUTE_FORCE = "brute_force"
    PARTIALLY_ACCEPTED = "partially_accepted"  # Of a scoring problem.


@dataclasses.dataclass(frozen=True)
class Solution:
    """What a solution is, as found with its files: the session's decisions for it and its
    results are its entries.Entry."""
    path: str  # Absolute.
    label: str
    expected: Optional[Submissions] = None  # Its submissions folder, with --package.
    language: Optional[Language] = None  # None for a program that runs as it is.
    sources: Tuple[str, ...] = ()  # What is built.
    main: str = ""  # A folder's source that runs, relative to the folder.
    python: Tuple[str, ...] = ()  # Its interpreter.
    tool_folders: Tuple[str, ...] = ()  # Of the host, that its interpreter needs in the box.
    expects: "Optional[Expected]" = None  # What its submissions folder's solutions must do.

    def __post_init__(self) -> None:
        object.__setattr__(self, "path", os.path.abspath(self.path))

    def is_source(self) -> bool:
        return self.language is not None


def language_of(path: str) -> Optional[Language]:
    return table().of(path) if may_be_source(path) else None


def uses_python(language: Optional[Language]) -> bool:
    """Whether LANGUAGE runs with the source's own Python ($PYTHON, or its shebang's)."""
    return language is not None and "{python}" in language.compile + language.run


def uses_pypy(language: Optional[Language]) -> bool:
    """Whether LANGUAGE runs with PyPy ($PYPY, or the system's pypy3)."""
    return language is not None and "{pypy}" in language.compile + language.run


@dataclasses.dataclass(frozen=True)
class Interpreter:
    """An interpreter's command, and the folders of the host it needs in the box (read-only, at
    their own paths) where it lives outside the system folders the box shows."""

    command: Tuple[str, ...]
    folders: Tuple[str, ...] = ()


def python_of(source: str) -> Interpreter:
    """The interpreter of a Python source: the one its python2 shebang names where the system
    has it, else $PYTHON or the system's python3."""
    with open(source, "rb") as file:
        first = file.readline().decode(errors="replace").split()
    if first and first[0].startswith("#!"):
        words = [first[0][2:]] + first[1:]
        if words[0] == "" and len(words) > 1:  # "#! /usr/bin/python2"
            words = words[1:]
        if os.path.basename(words[0]) == "env" and len(words) > 1:
            words = words[1:]
        if os.path.basename(words[0]).startswith("python2"):
            found = system_program(words[0])
            if found:
                return Interpreter((found, *words[1:]))
            warn(f"{source}: its shebang names {words[0]}, which this system does not have: "
                 "run with Python 3")
    return python3()


def system_program(name: str) -> Optional[str]:
    """NAME as an executable: its own path where it is one, else by its name in the system
    folders."""
    if os.path.isabs(name) and os.path.isfile(name) and os.access(name, os.X_OK):
        return name
    for folder in SYSTEM_BIN:
        path = os.path.join(folder, os.path.basename(name))
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def python3() -> Interpreter:
    """Python for .py solutions: $PYTHON (a name on the search path, or a path), else the
    system's python3, else python3 on the search path."""
    given = os.environ.get("PYTHON", "")
    if given.strip():
        return python_interpreter("PYTHON", given)
    return Interpreter((system_program("python3") or shutil.which("python3") or "python3",))


def pypy3() -> Interpreter:
    """PyPy for the sources of a language that names {pypy}: $PYPY (a name on the search path,
    or a path), else the system's pypy3, else pypy3 on the search path."""
    given = os.environ.get("PYPY", "")
    if given.strip():
        return python_interpreter("PYPY", given)
    return Interpreter((system_program("pypy3") or shutil.which("pypy3") or "pypy3",))


def interpreter_of(language: Optional[Language], source: str) -> Optional[Interpreter]:
    """The interpreter the sources of LANGUAGE run with, SOURCE the one that runs; None for a
    language that names none."""
    if uses_python(language):
        return python_of(source)
    if uses_pypy(language):
        return pypy3()
    return None


def in_system_folders(path: str) -> bool:
    return any(path == folder or path.startswith(folder + "/") for folder in SYSTEM_FOLDERS)


def outside_the_box(language: Language) -> str:
    """Why LANGUAGE's commands cannot run in the box: a program they name outside the folders
    the box shows, by its path or by its name found on the search path only there; "" when
    none is. (An interpreter of its own, $PYTHON or $PYPY, is bound into the box instead.)"""
    for what, words in (("build", language.compile), ("run", language.run)):
        program = words[0] if words else ""
        if not program or program.startswith("{"):
            continue  # A placeholder: the interpreters are bound, the rest are the system's.
        if os.sep in program:
            found: Optional[str] = program
        elif shutil.which(program, path=ENVIRONMENT["PATH"]):
            continue
        else:
            found = shutil.which(program)
        if found is not None and not (in_system_folders(os.path.abspath(found)) and
                                      in_system_folders(os.path.realpath(found))):
            return (f"the {language.name} {what} command's program {found} lies outside the "
                    "folders the box shows (" + ", ".join(SYSTEM_FOLDERS) + "): install it "
                    "there, or name the interpreter by {python} or {pypy} with PYTHON or PYPY, "
                    "which are bound into the box")
    return ""


@functools.lru_cache(maxsize=None)
def python_interpreter(variable: str, value: str) -> Interpreter:
    """The Python interpreter that VARIABLE=VALUE names, found on the search path where it is a
    name; where it lives outside the system folders, its executable as Python itself names it
    (not a wrapper that finds it), and its installation's folders to bind into the box."""
    words = shlex.split(value)
    found = words[0] if os.sep in words[0] else shutil.which(words[0])
    if found is None or not (os.path.isfile(found) and os.access(found, os.X_OK)):
        where = "an executable file" if os.sep in words[0] else "a program on the search path"
        raise UsageError(f"{variable}={value}: {words[0]} is not {where}")
    found = os.path.abspath(found)
    if in_system_folders(found) and in_system_folders(os.path.realpath(found)):
        return Interpreter((found, *words[1:]))
    try:
        asked = subprocess.run(
            [found, *words[1:], "-c", "import sys; print(sys.executable); print(sys.prefix); "
             "print(sys.base_prefix)"], stdin=subprocess.DEVNULL, capture_output=True,
            timeout=60, check=True)
        executable, *prefixes = asked.stdout.decode(errors="replace").splitlines()
    except (OSError, subprocess.SubprocessError, ValueError) as error:
        raise UsageError(f"{variable}={value}: {found} outside the system folders did not say "
                         f"where it is installed ({error})") from None
    folders = sorted({os.path.realpath(prefix) for prefix in prefixes
                      if prefix and not in_system_folders(os.path.realpath(prefix))})

    def shown_in_box(path: str) -> bool:
        return in_system_folders(path) or any(path.startswith(folder + "/")
                                              for folder in folders)
    if not (os.path.isabs(executable) and shown_in_box(executable) and
            shown_in_box(os.path.realpath(executable))):
        raise UsageError(f"{variable}={value}: {executable} lies outside the system folders "
                         "and outside its own installation folder, which the box cannot show")
    return Interpreter((executable, *words[1:]), tuple(folders))


def file_solution(path: str, label: str, expected: Optional[Submissions] = None) -> Solution:
    path = os.path.abspath(path)
    language = language_of(path)
    interpreter = interpreter_of(language, path) or Interpreter(())
    return Solution(path, label, expected, language, (path,) if language is not None else (),
                    python=interpreter.command, tool_folders=interpreter.folders)


def folder_solution(path: str, label: str,
                    expected: Optional[Submissions]) -> "Solution | str":
    """The folder as one solution, as a package holds one: the sources of the first language of
    the table it has sources of, built together; the one that runs (for a language that runs
    its sources, or names its main source) is main with the language's ending, or the only
    source; or why it cannot be judged."""
    files = sorted(name for name in os.listdir(path)
                   if not name.startswith(".") and os.path.isfile(os.path.join(path, name)))
    for language in table().languages:
        sources = [name for name in files if language.takes(name)]
        if sources:
            break
    else:
        return ("a folder without a source kit-judge builds (" + ", ".join(table().suffixes()) +
                ")")
    missing = language.missing()
    if missing:
        return f"a folder of {missing[2:]}"
    mains = [name for name in sources if os.path.splitext(name)[0].lower() == "main"]
    main = mains[0] if mains else sources[0] if len(sources) == 1 else ""
    if not main and not language.compiled:
        ending = language.suffixes[0]
        return f"a folder of several {ending} files, none of them main{ending}"
    path = os.path.abspath(path)
    interpreter = interpreter_of(language, os.path.join(path, main)) or Interpreter(())
    return Solution(path, label, expected, language,
                    tuple(os.path.join(path, name) for name in sources), main,
                    interpreter.command, interpreter.folders)


def why_not_judged(path: str) -> str:
    """Why a file is no solution; "" when it is one."""
    language = language_of(path)
    if language is not None:
        return language.missing()
    if os.access(path, os.X_OK):
        return ""
    ending = os.path.splitext(path)[1]
    kind = f"a {ending} file" if ending else "a file"
    return (f"{kind} that is neither a source kit-judge builds (" +
            ", ".join(table().suffixes()) + ") nor executable")


def solutions_in(folder: str, expected: Optional[Submissions] = None,
                 folders: bool = False) -> List[Solution]:
    """The solutions in FOLDER, in version order, labelled by their names (under EXPECTED/ when
    given); with FOLDERS, a folder in it is one solution. What cannot be judged is named."""
    found = []
    for name in sorted(os.listdir(folder), key=version_key):
        path = os.path.join(folder, name)
        label = f"{expected.value}/{name}" if expected else name
        if name.startswith("."):
            continue
        if os.path.isdir(path):
            if folders:
                solution = folder_solution(path, label, expected)
                if isinstance(solution, str):
                    warn(f"{path}: {solution}: left out")
                else:
                    found.append(solution)
            continue
        reason = why_not_judged(path) if os.path.isfile(path) else "not a regular file"
        if reason:
            warn(f"{path}: {reason}: left out")
        else:
            found.append(file_solution(path, label, expected))
    return found


def find_solutions(paths: List[str]) -> List[Solution]:
    found = []
    for path in paths:
        if os.path.isdir(path):
            inside = solutions_in(path)
            if not inside:
                raise UsageError(f"{path}: no solutions in this folder")
            found += inside
        elif os.path.isfile(path):
            reason = why_not_judged(path)
            if reason:
                raise UsageError(f"{path}: {reason}")
            found.append(file_solution(path, os.path.basename(path)))
        else:
            raise UsageError(f"{path}: no such solution")
    return [dataclasses.replace(solution, label=label) for solution, label in
            zip(found, distinct_labels([solution.path for solution in found]))]


def distinct_labels(paths: List[str]) -> List[str]:
    """A name for each of PATHS: its base name, or where two share it, as many of the folders
    above as tell them apart (a/sum.c, b/sum.c); a path given twice gets a number after."""
    parts = [path.strip(os.sep).split(os.sep) for path in paths]
    depth = [1] * len(paths)
    while True:
        labels = ["/".join(part[-count:]) for part, count in zip(parts, depth)]
        clashing = {index for index, label in enumerate(labels) if depth[index] < len(parts[index])
                    and any(other == label and paths[at] != paths[index]
                            for at, other in enumerate(labels))}
        if not clashing:
            break
        for index in clashing:
            depth[index] += 1
    seen: Dict[str, int] = {}
    for index, label in enumerate(labels):
        seen[label] = seen.get(label, 0) + 1
        if seen[label] > 1:
            labels[index] = f"{label}-{seen[label]}"
    return labels


@functools.lru_cache(maxsize=None)
def cxx_standard(compiler: Tuple[str, ...]) -> List[str]:
    """The newest C++ standard COMPILER takes, as its option ([] when it takes none of them)."""
    for standard in CXX_STANDARDS:
        try:
            probe = subprocess.run(list(compiler) + [f"-std={standard}", "-fsyntax-only", "-x",
                                                     "c++", os.devnull],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        except OSError:
            return []
        if probe.returncode == 0:
            return [f"-std={standard}"]
    return []


def main_class(solution: Solution) -> str:
    """The Java class that runs: Main where the sources declare it, else the main source's
    name (a public class is named as its file)."""
    for source in solution.sources:
        try:
            with open(source, "rb") as file:
                text = file.read(SOURCE_SCAN).decode(errors="replace")
        except OSError:
            continue
        if re.search(r"\bclass\s+Main\b", text):
            return "Main"
    main = solution.main or os.path.basename(solution.sources[0] if solution.sources else "")
    return os.path.splitext(os.path.basename(main))[0] or "Main"


SOURCE_SCAN = 1 << 20  # What of a source is read for its class names.
UNKNOWN_HEAP_MIB = 512  # A Java machine's heap where the memory limit is not known.


def expanded(words: Tuple[str, ...], values: Dict[str, List[str]]) -> List[str]:
    """WORDS with their placeholders filled in: a word that is one placeholder becomes its
    words (none, one or several), a placeholder within a word its one value. The program, where
    named and not a path, is found in the folders the box shows: kit-exec searches no path."""
    command: List[str] = []
    for word in words:
        if word in values:
            command += values[word]
            continue
        for placeholder, value in values.items():
            word = word.replace(placeholder, " ".join(value))
        command.append(word)
    if command and os.sep not in command[0]:
        command[0] = shutil.which(command[0], path=ENVIRONMENT["PATH"]) or command[0]
    return command


def placeholders(solution: Solution, sources: List[str], binary: str, main: str,
                 memory: int) -> Dict[str, List[str]]:
    """The values of the table's placeholders for SOLUTION, its SOURCES as the command sees
    them; the compilers' from the environment, the C++ standard as the compiler takes it and
    the Java class from the sources, only where the command names them."""
    env = os.environ
    language = solution.language
    assert language is not None
    words = language.compile + language.run
    values = {"{files}": sources, "{main}": [main], "{binary}": [binary],
              "{memory}": [str(memory >> 20)],
              "{heap}": [str(memory >> 21 if memory else UNKNOWN_HEAP_MIB)],
              "{python}": list(solution.python), "{pypy}": list(solution.python),
              "{cc}": shlex.split(env.get("CC", "cc")),
              "{cflags}": shlex.split(env.get("CFLAGS", "-O2")),
              "{cxx}": shlex.split(env.get("CXX", "c++")),
              "{cxxflags}": shlex.split(env.get("CXXFLAGS", "-O2"))}
    if any("{cxxstd}" in word for word in words):
        values["{cxxstd}"] = cxx_standard(tuple(values["{cxx}"]))
    if any("{mainclass}" in word for word in words):
        values["{mainclass}"] = [main_class(solution)]
    return values


def main_source(solution: Solution, place: str) -> str:
    """The source that runs, at PLACE (the solution's file or folder)."""
    return os.path.join(place, solution.main) if solution.main else place


def build_command(solution: Solution, sources: List[str], program: str) -> List[str]:
    """The build of its language, of SOLUTION's sources where SOURCES name them, making
    PROGRAM; a C++
    compiler takes the newest standard it has, then $CXXFLAGS (where a -std of the organiser's
    wins). A language that runs its sources checks them, writing nothing, so that an error in
    them is a failed build and not a run's error."""
    assert solution.language is not None
    main = next((source for source in sources if solution.main and
                 source.endswith(os.sep + solution.main)), sources[0] if sources else "")
    return expanded(solution.language.compile, placeholders(solution, sources, program, main, 0))


def run_command(solution: Solution, place: str, memory: int = 0,
                build_failed: bool = False) -> List[str]:
    """The solution's command, its program at PLACE, under MEMORY bytes where it is known (a
    Java machine's heap is half of it); PLACE alone where its build failed. Python writes no
    compiled modules beside the sources: they are the organiser's."""
    if solution.language is None or build_failed:
        return [place]
    main = place if solution.language.compiled else main_source(solution, place)
    return expanded(solution.language.run,
                    placeholders(solution, list(solution.sources), place, main, memory))
