"""A package's input validators, run on every test's input before anything is judged: each one
program (a file, or a folder of sources) of input_validators/ (input_format_validators/ in old
packages), built like a solution, runs in the box under the checker's limits with the input on
its standard input and its test group's flags as arguments; it accepts the input by exiting
42. An input it rejects stops the session, in one line naming the test, the validator and what
it said."""

import functools
import os
import shutil
import subprocess
from typing import Callable, List, Optional, Tuple, TypeVar

from . import stops
from .builds import Builder
from .cleanup import remove_tree
from .errors import Interrupted, UsageError, warn
from .layouts import Test
from .limits import Limits, shown_size
from .numbers import counted
from .ordering import version_key
from .processes import Processes
from .sandbox import Bind, Ending, Sandbox, read_status, run_timed, tool_binds
from .entries import Entry
from .solutions import Solution, file_solution, folder_solution, run_command, why_not_judged
from .terminal import shown
from .testdata import input_flags

FOLDERS = ("input_validators", "input_format_validators")
VALID = 42
PLACE = "/validator"
MESSAGE_BYTES = 4096  # Of what a validator says, the part read for its message.
# Validators written for a tool of their own, which kit-judge does not run.
OTHER_TOOLS = {".viva": "VIVA", ".ctd": "checktestdata"}

Flags = Callable[[Test, str], Tuple[str, ...]]  # A test's flags for the validator named.
T = TypeVar("T")


def find_input_validators(root: str) -> List[Solution]:
    """The input validators of the package at ROOT, in version order of their names; those
    kit-judge cannot run are named once and left out."""
    found: List[Solution] = []
    for name in FOLDERS:
        folder = os.path.join(root, name)
        if not os.path.isdir(folder):
            continue
        for entry in sorted(os.listdir(folder), key=version_key):
            path = os.path.join(folder, entry)
            if entry.startswith("."):
                continue
            ending = os.path.splitext(entry)[1]
            if ending in OTHER_TOOLS:
                warn(f"{path}: a {OTHER_TOOLS[ending]} input validator, which kit-judge does not "
                     "run: left out")
                continue
            label = f"input validator {entry}"
            validator: "Solution | str"
            if os.path.isdir(path):
                validator = folder_solution(path, label, None)
            else:
                validator = why_not_judged(path) or file_solution(path, label)
            if isinstance(validator, str):
                warn(f"{path}: {validator}: left out")
            else:
                found.append(validator)
    return found


class InputValidation:
    """Runs VALIDATORS over the tests, in the box; their builds and logs in FOLDER."""

    def __init__(self, validators: List[Solution], folder: str, builder: Builder,
                 sandbox: Sandbox, processes: Processes, limits: Limits, jobs: int) -> None:
        self.validators = validators
        self.entries = [Entry(validator, os.path.join(folder, str(index)))
                        for index, validator in enumerate(validators)]
        self.builder = builder
        self.sandbox = sandbox
        self.processes = processes
        self.limits = limits
        self.jobs = jobs

    def run(self, tests: List[Test]) -> None:
        """The validators built, then run over every test's input with its group's flags."""
        self.build()
        self.check(tests, input_flags)
        print(describe(self.validators, tests))

    def build(self) -> None:
        for entry in self.entries:
            if os.path.lexists(entry.work_folder):
                remove_tree(entry.work_folder)
            os.makedirs(entry.work_folder)
        sources = [entry for entry in self.entries if entry.solution.is_source()]
        builds = self.in_parallel([functools.partial(self.builder.build, entry)
                                   for entry in sources])
        for entry, built in zip(sources, builds):
            entry.build = built
            if built.failed:
                raise UsageError(f"the input validator {entry.solution.path} did not build: "
                                 f"see {os.path.join(entry.work_folder, 'build.txt')}")

    def check(self, tests: List[Test], flags: Flags) -> None:
        """Every test's input through every validator, -j at a time; the first rejection, in
        test order, stops the session."""
        jobs = [(test, entry) for test in tests for entry in self.entries]
        verdicts = self.in_parallel([functools.partial(self.validate, test, entry, flags)
                                     for test, entry in jobs])
        for (test, entry), rejection in zip(jobs, verdicts):
            if rejection is not None:
                raise UsageError(f"test {test.name}: its input is rejected by "
                                 f"{os.path.basename(entry.solution.path)}: {rejection}")

    def in_parallel(self, calls: List[Callable[[], T]]) -> List[T]:
        """The results of CALLS, -j at a time; a stop asked for ends the processes they
        started, and the session."""
        import concurrent.futures  # Here: it loads logging, some milliseconds of every start.
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            futures = [pool.submit(call) for call in calls]
            while concurrent.futures.wait(futures, timeout=0.1).not_done:
                if stops.requested is not None:
                    self.processes.stop()
            stops.check()
            if self.processes.stopping:
                raise Interrupted()
            return [future.result() for future in futures]

    def validate(self, test: Test, entry: Entry, flags: Flags) -> Optional[str]:
        """Why ENTRY's validator rejects TEST's input; None when it accepts it."""
        validator = entry.solution
        folder = os.path.join(entry.work_folder, "runs", str(test.number))
        os.makedirs(folder)
        place = f"{PLACE}/{os.path.basename(entry.program)}"
        binds = [Bind(entry.program, place)] + tool_binds(validator.tool_folders)
        command = run_command(validator, place) + list(
            flags(test, os.path.basename(validator.path)))
        run_folder = os.path.join(folder, "box")
        os.mkdir(run_folder)
        chdir = "/box" if self.sandbox.bwrap else run_folder
        contained = self.sandbox.prepare(folder, command, binds, chdir, self.limits, chdir,
                                         "validator")
        log = os.path.join(folder, "validator.txt")
        try:
            with open(test.input, "rb") as stdin, open(log, "wb") as output:
                _, timed_out = run_timed(self.processes, self.sandbox.kit_exec, contained,
                                         self.limits.wall_seconds, stdin=stdin, stdout=output,
                                         stderr=subprocess.STDOUT)
            usage = contained.usage()
        finally:
            contained.finish()
            shutil.rmtree(run_folder, ignore_errors=True)
        if usage.out_of_memory:
            return f"it went past {shown_size(self.limits.memory)}"
        if timed_out:
            return f"it went past {self.limits.wall_seconds:g} s"
        kind, numbers = read_status(contained.status)
        if kind == Ending.EXIT and numbers[:1] == [VALID]:
            return None
        ended = ("ended without a status" if kind is None else
                 {Ending.EXIT: "exit status", Ending.SIGNAL: "signal",
                  Ending.NOSTART: "could not start:"}.get(kind, "ended without a status"))
        detail = (os.strerror(numbers[0]) if kind == Ending.NOSTART else
                  str(numbers[0]) if numbers else "")
        return f"{ended} {detail}".strip() + said_in(log)


def said_in(log: str) -> str:
    """The first line a validator wrote, after a colon; "" when it wrote nothing."""
    with open(log, "rb") as file:
        text = file.read(MESSAGE_BYTES).decode(errors="replace")
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return f": {shown(lines[0])}" if lines else ""


def describe(validators: List[Solution], tests: List[Test]) -> str:
    names = ", ".join(shown(os.path.basename(validator.path)) for validator in validators)
    return f"Input validation: {names} accepted the inputs of {counted(len(tests), 'test')}"
