"""Judging one solution on one test: its run under Tiklim in the box, the verdict its limits
make, the check of its output, and its line in the totals file."""

import dataclasses
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from typing import Dict, List, Optional, Tuple

from .builds import Builder
from .cgroups import limited_by
from .checkers import FEEDBACK_FILES, Checked, Checkers, CheckerSetup, Judged, checker_message
from .cleanup import remove_tree
from .errors import Interrupted, KitFailure
from .kit_files import run_log_ticks, write_score
from .layouts import Test
from .limits import SessionLimits, shown_size
from .package import agreement
from .processes import Processes
from .sandbox import (Bind, Contained, Ending, Sandbox, kit_exec_failure, read_status,
                      tool_binds)
from .solutions import Solution, run_command
from .entries import Build, Entry
from .terminal import shown
from .verdicts import Verdict

BOX = "/box"  # The solution's folder in the box.
INPUT = "/kit/input"  # The test's input in the box.
# A checker's messages, kept as its output is.
KEPT_MESSAGES = ("checker.txt",) + tuple(f"feedback/{name}" for name in FEEDBACK_FILES)


@dataclasses.dataclass(slots=True)  # Kept for each run of a session: no dict each.
class Result:
    test: Test
    verdict: Optional[Verdict]  # None until checked.
    ticks: int
    exit_status: Optional[int] = None
    signal: Optional[int] = None
    detail: str = ""
    score: int = 0  # As tallied.
    cpu_ms: Optional[int] = None
    memory_kib: Optional[int] = None
    sandbox: bool = True
    host: Optional[str] = None  # The cluster worker's host name, for a run judged on one.
    # From Tiklim's start to its end, the sandbox's start included: also for a run ended at
    # the budget, which the ticks alone cannot tell from one that finished just in time.
    wall_ms: Optional[int] = None
    checker_message: str = ""  # What the checker said, as text.
    # The whole size of its output and standard error, of which the work folder keeps the
    # first part (--keep-output).
    output_bytes: Optional[int] = None
    stderr_bytes: Optional[int] = None
    memory_limited_by: Optional[str] = None  # cgroups.limited_by's, for a run judged here.
    # In a scoring problem, the score its output validator gave it (policy.scored_run).
    validator_score: Optional[float] = None

    def record(self, entry: Entry) -> Dict[str, object]:
        solution = entry.solution
        agrees = agreement(entry)
        record: Dict[str, object] = {
            "solution": shown(solution.label), "test": self.test.number,
            "name": shown(self.test.name),
            "verdict": None if self.verdict is None else self.verdict.value,
            "score": self.score, "ticks": self.ticks, "wall_ms": self.wall_ms,
            "exit_status": self.exit_status, "signal": self.signal, "cpu_ms": self.cpu_ms,
            "memory_kib": self.memory_kib, "sandbox": self.sandbox,
            "memory_limited_by": self.memory_limited_by,
            "expected": solution.expected and solution.expected.value, "agrees": agrees,
            "checker_message": self.checker_message, "output_bytes": self.output_bytes,
            "stderr_bytes": self.stderr_bytes}
        if self.host is not None:
            record["host"] = self.host
        return record


def keep_first(path: str, size: Optional[int]) -> Optional[int]:
    """The file PATH cut to its first SIZE bytes (None: kept whole), once judged; its whole
    size, or None when it is not there. Never through a link."""
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        whole = os.fstat(descriptor).st_size
        if size is not None and whole > size:
            os.ftruncate(descriptor, size)
        return whole
    finally:
        os.close(descriptor)


def unjudged(test: Test, folder: str, detail: str) -> Result:
    """A run whose judge ended under it (a cluster's worker, a judging process): a judging
    error, with no score and a run log of no time in FOLDER, for the tally."""
    os.makedirs(folder, exist_ok=True)
    write_score(os.path.join(folder, "score.txt"), 0)
    write_score(os.path.join(folder, "Tiklim.Txt"), 0)  # A run log of the same form.
    return Result(test, Verdict.JUDGING_ERROR, 0, detail=detail)


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def ending(status_file: str, entry: Entry, test: Test, ticks: int) -> Result:
    """The result of a run within its budget, from how kit-exec saw the solution end."""
    kind, numbers = read_status(status_file)
    if not numbers:
        return Result(test, Verdict.RUNTIME_ERROR, ticks, detail="ended without a status")
    number = numbers[0]
    if kind == Ending.NOSTART:
        detail = "build failed, see build.txt" if entry.build_failed else os.strerror(number)
        return Result(test, Verdict.FAILED_TO_START, ticks, detail=detail)
    if kind == Ending.FAILED:  # Never the solution's doing.
        return Result(test, Verdict.JUDGING_ERROR, ticks, detail=kit_exec_failure(status_file))
    result = Result(test, None, ticks)
    if len(numbers) >= 3:
        result.cpu_ms, result.memory_kib = numbers[1] // 1000, numbers[2]
    if len(numbers) >= 4:
        result.stderr_bytes = numbers[3]
    if kind == Ending.SIGNAL:
        result.verdict, result.signal, result.detail = (Verdict.RUNTIME_ERROR, number,
                                                        signal_name(number))
    elif number != 0:
        result.verdict, result.exit_status, result.detail = (Verdict.RUNTIME_ERROR, number,
                                                             f"exit status {number}")
    else:
        result.exit_status = 0
    return result


class Judge:
    """The judge of the runs on this machine, in its sandbox (a backend.JudgeBackend)."""

    def __init__(self, programs: Dict[str, str], kit_exec: str, sandbox: Sandbox,
                 run_base: str, processes: Processes, limits: SessionLimits,
                 score: int) -> None:
        self.programs = programs
        self.kit_exec = kit_exec
        self.sandbox = sandbox
        self.run_base = run_base
        self.limits = limits.run
        self.checker_limits = limits.checker
        self.keep = limits.kept
        self.score = score
        self.processes = processes
        self.checkers = self.checkers_for(CheckerSetup())
        self.builder = Builder(sandbox, self.processes, limits.build, run_base)

    def checkers_for(self, setup: CheckerSetup) -> Checkers:
        return Checkers(setup, self.score, self.programs, self.processes, self.sandbox,
                        self.checker_limits)

    @property
    def sandboxed(self) -> bool:
        """Whether the runs are in the sandbox."""
        return self.sandbox.bwrap is not None

    @property
    def memory_limited_by(self) -> Optional[str]:
        """How the runs' memory is held to its limit (cgroups.limited_by)."""
        return limited_by(self.sandbox.cgroups.version)

    @property
    def runs_at_once(self) -> Optional[int]:
        return None

    @property
    def stopping(self) -> bool:
        return self.processes.stopping

    def take_place(self) -> None:
        """At once: the session's -j threads are the room."""

    def give_place(self) -> None:
        """Nothing to give back."""

    def stop(self) -> None:
        self.processes.stop()

    def build(self, entry: Entry) -> Build:
        if not entry.solution.is_source():
            return Build(entry.program)
        built = self.builder.build(entry)
        if self.stopping:
            raise Interrupted()
        return built

    def prepare(self, entry: Entry) -> None:
        """kit-exec in the solution's work folder, where Tiklim starts it."""
        os.symlink(self.kit_exec, os.path.join(entry.work_folder, "kit-exec"))

    def take_validator(self, validator: Entry) -> Build:
        return self.build(validator)

    def use_checker(self, setup: CheckerSetup) -> None:
        self.checkers = self.checkers_for(setup)

    def check_own_answer(self, test: Test) -> Optional[Checked]:
        """The checker's verdict on TEST's answer given as the output: a checker that does not
        accept it is the jury's fault, found before any solution runs."""
        folder = tempfile.mkdtemp(prefix="answer-check-", dir=self.run_base)
        try:
            shutil.copyfile(test.answer, os.path.join(folder, "output.txt"))
            return self.checkers.check(test, folder)
        finally:
            remove_tree(folder)

    def judge(self, entry: Entry, test: Test) -> Result:
        folder = os.path.join(entry.work_folder, "runs", str(test.number))
        os.mkdir(folder)
        if self.sandbox.bwrap:  # There, the run's folder is a private tmpfs of the box.
            result = self.run_solution(entry, test, folder, BOX)
        else:
            result = self.run_on_host(entry, test, folder)
        result.sandbox = self.sandbox.bwrap is not None
        result.memory_limited_by = self.memory_limited_by
        if result.verdict is None:
            result.verdict, result.detail, result.checker_message = \
                self.checkers.check(test, folder)
        write_score(os.path.join(folder, "score.txt"),
                    self.score if result.verdict == Verdict.ACCEPTED else 0)
        result.output_bytes = keep_first(os.path.join(folder, "output.txt"), self.keep)
        for name in KEPT_MESSAGES:
            keep_first(os.path.join(folder, name), self.keep)
        return result

    def run_on_host(self, entry: Entry, test: Test, folder: str) -> Result:
        """The run without the box, in a fresh host folder."""
        run_folder = tempfile.mkdtemp(dir=self.run_base)
        try:
            return self.run_solution(entry, test, folder, run_folder)
        finally:
            try:
                os.rmdir(run_folder)  # Most solutions leave nothing.
            except OSError:
                remove_tree(run_folder)

    def prepare_run(self, entry: Entry, test: Test, folder: str,
                    chdir: str) -> Contained:
        """The run in its box; with an interactor, without the test's input, which only the
        interactor sees (the run's standard input and output are its pipes)."""
        interactive = self.checkers.setup.interactive
        place = "/solution/" + os.path.basename(entry.program)
        binds = [Bind(entry.program, place)] if os.path.exists(entry.program) else []
        binds += tool_binds(entry.solution.tool_folders)
        # The test's input, never copied: in the box, bound read-only, and opened there by
        # kit-exec, so that it cannot be opened again for writing through /proc/self/fd/0.
        given = os.path.realpath(test.input)
        if not interactive:
            binds.append(Bind(given, INPUT))
        command = run_command(entry.solution, place, self.limits.memory, entry.build_failed)
        contained = self.sandbox.prepare(folder, command, binds, chdir, self.limits, chdir, "")
        if not interactive:
            contained.env["KIT_EXEC_STDIN"] = INPUT if self.sandbox.bwrap else given
        os.symlink(given, os.path.join(folder, "input.txt"))  # For the organiser.
        return contained

    def run_solution(self, entry: Entry, test: Test, folder: str,
                     chdir: str) -> Result:
        """The run in CHDIR, the box's private folder or a fresh host folder."""
        contained = self.prepare_run(entry, test, folder, chdir)
        env = dict(os.environ, **contained.env)
        interaction: Optional[Interaction] = None
        try:
            with open(os.path.join(folder, "output.txt"), "wb") as output, \
                    open(os.path.join(folder, "stderr.txt"), "wb") as stderr:
                stdin, stdout = subprocess.DEVNULL, output.fileno()
                if self.checkers.setup.interactive:
                    interaction = Interaction(self.checkers, test, folder)
                    stdin, stdout = interaction.run_ends()
                # kit-exec is named by a path without blanks, for Tiklim splits its command line.
                started = time.monotonic()
                try:
                    tiklim = self.processes.start(
                        [self.programs["Tiklim"], f"{entry.budget.ticks}T", "../../kit-exec"],
                        tiklim=True, cwd=folder, env=env, stdin=stdin, stdout=stdout,
                        stderr=stderr)
                finally:
                    if interaction is not None:
                        interaction.started()
                status = self.processes.finish(tiklim)
                tiklim_ended = time.monotonic_ns()
                wall_ms = int((time.monotonic() - started) * 1000)
            usage = contained.usage()
            if interaction is not None:
                interaction.wait(self.checker_limits.wall_seconds)
                interactor = interaction.judged(contained.status, folder, tiklim_ended)
        finally:
            contained.finish()
            if interaction is not None:
                interaction.finish()
        if status == 255 or self.stopping:
            raise Interrupted()
        ticks = run_log_ticks(os.path.join(folder, "Tiklim.Txt"))
        if status != 0 or ticks is None:
            raise KitFailure(f"Tiklim failed with status {status} on test {shown(test.name)} of "
                             f"{shown(entry.solution.label)} (see {shown(folder)})")
        result = self.limited(folder, contained.status, entry, test, ticks)
        result.wall_ms = wall_ms
        if usage.cpu_ms is not None:
            result.cpu_ms = usage.cpu_ms
        if usage.memory_kib is not None:
            result.memory_kib = usage.memory_kib
        if usage.out_of_memory:
            result.verdict, result.detail = (Verdict.MEMORY_LIMIT,
                                             f"past {shown_size(self.limits.memory)}")
        elif result.verdict is None and usage.processes_refused:
            result.detail = f"reached the limit of {self.limits.processes} processes"
        elif result.verdict == Verdict.RUNTIME_ERROR and usage.processes_refused:
            result.detail += f", at the limit of {self.limits.processes} processes"
        cpu_limit = self.limits.cpu_seconds
        if (cpu_limit is not None and result.cpu_ms is not None and
                result.cpu_ms > cpu_limit * 1000 and result.verdict != Verdict.MEMORY_LIMIT):
            result.verdict, result.detail = Verdict.TIME_LIMIT, f"CPU time past {cpu_limit:g} s"
        if interaction is not None:
            combine(result, interactor, folder)
        return result

    def limited(self, folder: str, status: str, entry: Entry, test: Test,
                ticks: int) -> Result:
        """The result as the run's limits make it, before the memory and CPU figures."""
        if ticks >= entry.budget.ticks:
            return Result(test, Verdict.TIME_LIMIT, ticks)
        result = ending(status, entry, test, ticks)
        if result.signal == signal.SIGXCPU:
            result.verdict, result.detail = Verdict.TIME_LIMIT, "CPU time limit"
        if (result.signal == signal.SIGXFSZ or
                os.path.getsize(os.path.join(folder, "output.txt")) >= self.limits.file_size):
            result.verdict = Verdict.OUTPUT_LIMIT
            result.detail = f"a file or the output reached {shown_size(self.limits.file_size)}"
        return result

    def footer_lines(self, solution: Solution) -> List[str]:
        """What the table's footer says beyond the total: nothing, for runs judged here."""
        del solution
        return []


REJECTED = (Verdict.WRONG_ANSWER, Verdict.BAD_OUTPUT)


def combine(result: Result, interactor: "Tuple[Judged, bool]", folder: str) -> None:
    """RESULT's verdict from the run's ending and the interactor's: an interactor that
    rejected before the run ended decides (whatever the run did next, such as dying of the
    broken pipe); else a run that failed (out of time or memory, crashed, did not start)
    decides; else the interactor's verdict, which is a checker error where it did not end as
    its convention says."""
    (verdict, detail), first = interactor
    result.checker_message = checker_message(folder, "utf-8")
    if verdict in REJECTED and first:
        ran = f" (then the run: {result.detail})" if result.verdict is not None and \
            result.detail else ""
        result.verdict, result.detail = verdict, "the interactor rejected" + ran
    elif result.verdict is None:
        result.verdict, result.detail = verdict, detail


class Interaction:
    """The interactor of one run: two pipes between it and the run, the interactor started in
    its box on the run's far ends, and waited for beside the run."""

    def __init__(self, checkers: Checkers, test: Test, folder: str) -> None:
        self.checkers = checkers
        to_run, self.run_stdin = os.pipe()[::-1]
        self.run_stdout, from_run = os.pipe()[::-1]
        try:
            self.process, self.contained = checkers.start_interactor(test, folder, from_run,
                                                                     to_run)
        except BaseException:
            for descriptor in (to_run, from_run, self.run_stdin, self.run_stdout):
                os.close(descriptor)
            raise
        for descriptor in (to_run, from_run):
            os.close(descriptor)
        self.timed_out = False
        self.status: Optional[int] = None
        self.ended = 0  # When its wait returned, by the monotonic clock in nanoseconds.
        self.waiter = threading.Thread(target=self.wait_for_end, daemon=True)
        self.waiter.start()

    def wait_for_end(self) -> None:
        self.process.wait()
        self.ended = time.monotonic_ns()

    def run_ends(self) -> "Tuple[int, int]":
        """The run's standard input and output."""
        return self.run_stdin, self.run_stdout

    def started(self) -> None:
        """The run has its ends, or failed to start: none stay open here, so that each side
        sees the other's end."""
        for descriptor in (self.run_stdin, self.run_stdout):
            os.close(descriptor)

    def wait(self, seconds: Optional[float]) -> None:
        """Waits for the interactor, once the run has ended, for SECONDS at most."""
        self.waiter.join(seconds)
        if self.waiter.is_alive():
            self.timed_out = True
            self.checkers.processes.end(self.process)
        self.status = self.checkers.processes.finish(self.process)

    def finish(self) -> None:
        if self.status is None:
            self.checkers.processes.end(self.process)
            self.status = self.checkers.processes.finish(self.process)
        self.contained.finish()

    def judged(self, run_status: str, folder: str,
               tiklim_ended: int) -> "Tuple[Judged, bool]":
        """The interactor's verdict, and whether it ended before the run. Each side holds the
        other's pipe until its kit-exec (and, for the run, Tiklim) has ended, so the one that
        ended first is seen to end first: by the times kit-exec wrote each one's status as it
        saw its process end (a run ended at its budget by Tiklim, which then writes its log,
        when the log was written); where the file system's clock gives both the same time, by
        when each one's wait here returned (TIKLIM_ENDED, the run's)."""
        assert self.status is not None
        judged = self.checkers.interactor_ended(self.status, self.timed_out, self.contained)
        run_ended = written_at(run_status)
        if run_ended is None:
            run_ended = written_at(os.path.join(folder, "Tiklim.Txt"))
        ended = written_at(self.contained.status)
        if ended is None or self.timed_out:
            return judged, False
        if run_ended is None or ended != run_ended:
            return judged, run_ended is None or ended < run_ended
        return judged, self.ended < tiklim_ended


def written_at(path: str) -> Optional[int]:
    """When the file at PATH was last written, in nanoseconds; None where it is not there or
    empty."""
    try:
        found = os.stat(path)
    except OSError:
        return None
    return found.st_mtime_ns if found.st_size else None
