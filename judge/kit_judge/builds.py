"""Building a source solution in the box: its sources are copied alone into a fresh folder,
which the compiler sees read-only beside the system folders, under the build's own limits; it
writes in a private folder of the box, and the program it makes comes out on its standard
output, into a file the tool made, so that nothing the build leaves is followed, and nothing it
writes reaches the host's disk beyond the file-size limit. Each source is named by an absolute
path, which never reads as an option. A build past a limit fails, with the reason at the end of
build.txt."""

import errno
import os
import signal
import shutil
import stat
import subprocess
import tempfile
from typing import List, Optional

from .limits import Limits, shown_size
from .links import copy_bounded
from .entries import Build, Entry
from .processes import Processes
from .errors import KitFailure
from .languages import table
from .sandbox import Bind, Ending, Sandbox, kit_exec_failure, read_status, run_timed, tool_binds
from .solutions import Solution, build_command
from .terminal import shown

INSIDE = "/build"  # The sources, read-only.
OUT = "/out"  # Where the compiler writes: a private folder of the box.
PROGRAM = OUT + "/solution"
BUILD_FAILED = "kit-judge: the build failed: "  # Before the reason, at the end of build.txt.
# The compiler's output goes to the log; then the program it made, to standard output.
PROGRAM_OUT = ["/bin/sh", "-c", '"$@" >&2 && exec cat "$0"', PROGRAM]
SOURCES_LIMIT = 64 << 20  # Of a solution's sources together.


# The Debian packages of the compilers and interpreters a build may call, by their names,
# besides those the languages table names.
PACKAGES = {"cc": "gcc", "gcc": "gcc", "c++": "g++", "g++": "g++", "clang": "clang",
            "clang++": "clang", "python3": "python3", "python": "python3",
            "python2": "python2"}


# A compiled build starts its compiler through the shell, whose status says when it could not:
# 127 not found, 126 found but not executable.
SHELL_COULD_NOT_START = {127: errno.ENOENT, 126: errno.EACCES}


def could_not_start(compiler: str, error: int) -> str:
    """Why the build did not start, naming COMPILER and, when it is missing, its package."""
    reason = f"the compiler {compiler} could not start: {os.strerror(error)}"
    name = os.path.basename(compiler)
    package = PACKAGES.get(name.split("-")[0]) or table().package_of(name)
    if error == errno.ENOENT and package is not None:
        reason += f" (it is in the Debian package {package}: apt-get install {package})"
    return reason


class Builder:
    def __init__(self, sandbox: Sandbox, processes: Processes, limits: Limits,
                 scratch: str) -> None:
        self.sandbox = sandbox
        self.processes = processes
        self.limits = limits
        self.scratch = scratch

    def build(self, entry: Entry) -> Build:
        """Builds the entry's solution's sources in its work folder: its program is the one
        built (for Python, its sources stay what runs), or one that is not there when the
        build fails, so that every test fails to start."""
        solution, work_folder = entry.solution, entry.work_folder
        built = os.path.join(work_folder, "solution")
        folder = tempfile.mkdtemp(prefix="build-", dir=self.scratch)
        try:
            try:
                names = self.copy_sources(solution, folder)
            except OSError as error:
                reason = f"its sources could not be copied: {error.strerror or error}"
            else:
                reason = self.compile(solution, work_folder, folder, names, built)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        if reason:
            if os.path.lexists(built):
                os.unlink(built)
            with open(os.path.join(work_folder, "build.txt"), "a") as log:
                log.write(f"\n{BUILD_FAILED}{reason}\n")
        compiled = solution.language is not None and solution.language.compiled
        return Build(built if compiled or reason else solution.path, bool(reason))

    @staticmethod
    def copy_sources(solution: Solution, folder: str) -> List[str]:
        """A source file alone, or a folder solution's regular files (its headers too), into
        FOLDER/src, each copy bounded; the sources' names there. A link is copied as what it
        leads to (a package's lead nowhere else), a link to a folder not at all."""
        into = os.path.join(folder, "src")
        os.mkdir(into)
        if not os.path.isdir(solution.path):
            name = os.path.basename(solution.path)
            copy_bounded(solution.path, os.path.join(into, name), SOURCES_LIMIT)
            return [name]
        room = SOURCES_LIMIT
        for top, folders, files in os.walk(solution.path):
            below = os.path.relpath(top, solution.path)
            for name in folders:
                if not os.path.islink(os.path.join(top, name)):
                    os.mkdir(os.path.join(into, below, name))
            for name in files:
                path = os.path.join(top, name)
                if os.path.isfile(path):
                    room -= copy_bounded(path, os.path.join(into, below, name), room)
        return [os.path.relpath(source, solution.path) for source in solution.sources]

    def compile(self, solution: Solution, work_folder: str, folder: str, names: List[str],
                built: str) -> str:
        """Runs the build of the sources NAMES in FOLDER/src, its program into the new file
        BUILT, its log into WORK_FOLDER; why it failed, or ""."""
        sources = [f"{INSIDE}/{name}" for name in names]
        command = build_command(solution, sources, PROGRAM)
        binds = [Bind(os.path.join(folder, "src"), INSIDE)] + tool_binds(solution.tool_folders)
        if not self.sandbox.bwrap:
            os.mkdir(os.path.join(folder, "out"))
            binds.append(Bind(os.path.join(folder, "out"), OUT, writable=True))
        compiled = solution.language is not None and solution.language.compiled
        contained = self.sandbox.prepare(work_folder,
                                         PROGRAM_OUT + command if compiled else command,
                                         binds, OUT, self.limits, OUT, "build")
        program: Optional[int] = None
        try:
            with open(os.path.join(work_folder, "build.txt"), "wb") as log:
                if compiled:
                    program = os.open(built, os.O_WRONLY | os.O_CREAT | os.O_EXCL |
                                      os.O_NOFOLLOW | os.O_CLOEXEC, 0o755)
                    os.fchmod(program, 0o755)  # Whatever the umask: others may run it.
                status, timed_out = run_timed(self.processes, self.sandbox.kit_exec, contained,
                                              self.limits.wall_seconds,
                                              stdin=subprocess.DEVNULL,
                                              stdout=log if program is None else program,
                                              stderr=log)
            usage = contained.usage()
            made = os.fstat(program) if program is not None else None
        finally:
            contained.finish()
            if program is not None:
                os.close(program)
        if usage.out_of_memory:
            return f"past its memory limit of {shown_size(self.limits.memory)}"
        if timed_out:
            return f"past its time limit of {self.limits.wall_seconds:g} s"
        kind, numbers = read_status(contained.status)
        if kind == Ending.FAILED:
            raise KitFailure(f"the build of {shown(solution.path)}: "
                             f"{kit_exec_failure(contained.status)}")
        if kind == Ending.EXIT and numbers[0] == 0:
            return "" if made is None else program_made(made, self.limits.file_size)
        if kind == Ending.SIGNAL and numbers[0] == signal.SIGXFSZ:
            return f"a file past its size limit of {shown_size(self.limits.file_size)}"
        if kind == Ending.SIGNAL:
            return f"ended by signal {numbers[0]}"
        if kind == Ending.EXIT and compiled and numbers[0] in SHELL_COULD_NOT_START:
            return could_not_start(command[0], SHELL_COULD_NOT_START[numbers[0]])
        if kind == Ending.EXIT:
            return f"exit status {numbers[0]}"
        if kind == Ending.NOSTART:
            return could_not_start(command[0], numbers[0])
        return f"the build ended without a status (kit-exec status {status})"


def program_made(made: os.stat_result, limit: int) -> str:
    """Why the file the build's program came out into is no program to run; "" when it is one."""
    if not stat.S_ISREG(made.st_mode) or made.st_size == 0:
        return "the compiler made no program"
    if made.st_size > limit:
        return f"a program past the size limit of {shown_size(limit)}"
    return ""
