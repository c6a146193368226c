"""Judging one solution on one test: its build, its run under Tiklim, the check of its output,
and its line in the totals file."""

import argparse
import dataclasses
import os
import shutil
import signal
import subprocess
import tempfile
from typing import Dict, List, Optional, Tuple

from .checkers import Checkers
from .cleanup import remove_tree
from .errors import Interrupted, KitFailure
from .kit_files import run_log_ticks, summary_totals, totals_line, write_score
from .layouts import Test
from .processes import Processes
from .sandbox import Sandbox, write_arguments
from .solutions import Solution, build_command
from .verdicts import Verdict


@dataclasses.dataclass
class Result:
    test: Test
    verdict: Optional[Verdict]  # None until checked.
    ticks: int
    exit_status: Optional[int] = None
    signal: Optional[int] = None
    detail: str = ""
    score: int = 0  # As tallied.
    host: Optional[str] = None  # The cluster worker's host name, for a run judged on one.

    def record(self, solution: Solution) -> Dict[str, object]:
        record: Dict[str, object] = {
            "solution": solution.label, "test": self.test.number, "name": self.test.name,
            "verdict": None if self.verdict is None else self.verdict.value,
            "score": self.score, "ticks": self.ticks, "exit_status": self.exit_status,
            "signal": self.signal}
        if self.host is not None:
            record["host"] = self.host
        return record


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def ending(status_file: str, solution: Solution, test: Test, ticks: int) -> Result:
    """The result of a run within its budget, from how kit-exec saw the solution end."""
    with open(status_file, "rb") as file:
        ended = file.read().decode(errors="replace").split()
    if len(ended) != 2:
        return Result(test, Verdict.RUNTIME_ERROR, ticks, detail="ended without a status")
    kind, number = ended[0], int(ended[1])
    if kind == "nostart":
        detail = "build failed, see build.txt" if solution.build_failed else os.strerror(number)
        return Result(test, Verdict.FAILED_TO_START, ticks, detail=detail)
    if kind == "signal":
        return Result(test, Verdict.RUNTIME_ERROR, ticks, signal=number,
                      detail=signal_name(number))
    if number != 0:
        return Result(test, Verdict.RUNTIME_ERROR, ticks, exit_status=number,
                      detail=f"exit status {number}")
    return Result(test, None, ticks, exit_status=0)


class Judge:
    def __init__(self, options: argparse.Namespace, programs: Dict[str, str], kit_exec: str,
                 sandbox: Sandbox, run_base: str, processes: Processes) -> None:
        self.options = options
        self.programs = programs
        self.kit_exec = kit_exec
        self.sandbox = sandbox
        self.run_base = run_base
        self.processes = processes
        self.checkers = Checkers(options, programs, self.processes)

    @property
    def stopping(self) -> bool:
        return self.processes.stopping

    def stop(self) -> None:
        self.processes.stop()

    def build(self, solution: Solution) -> None:
        if not solution.is_source():
            return
        built = os.path.join(solution.session, "solution")
        if solution.language != "python":
            solution.program = built
        with open(os.path.join(solution.session, "build.txt"), "wb") as log:
            status = self.processes.run(build_command(solution, built),
                                        stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT)
        solution.build_failed = status != 0
        if solution.build_failed:
            # It runs as a program that is not there: every test fails to start, through the
            # same road as any other run.
            solution.program = built
        if self.stopping:
            raise Interrupted()

    def judge(self, solution: Solution, test: Test) -> Result:
        folder = os.path.join(solution.session, "runs", str(test.number))
        os.mkdir(folder)
        run_folder = tempfile.mkdtemp(dir=self.run_base)
        try:
            result = self.run_solution(solution, test, folder, run_folder)
        finally:
            try:
                os.rmdir(run_folder)  # Most solutions leave nothing.
            except OSError:
                remove_tree(run_folder)
        if result.verdict is None:
            result.verdict, result.detail = self.checkers.check(test, folder)
            if result.verdict == Verdict.ACCEPTED:
                write_score(os.path.join(folder, "score.txt"), self.options.score)
        if result.verdict != Verdict.ACCEPTED:
            write_score(os.path.join(folder, "score.txt"), 0)
        return result

    def run_solution(self, solution: Solution, test: Test, folder: str,
                     run_folder: str) -> Result:
        env = dict(os.environ, KIT_EXEC_STATUS=os.path.join(folder, "status"))
        if self.sandbox.bwrap:
            sandbox_file = os.path.join(folder, "sandbox")
            write_arguments(sandbox_file, self.sandbox.command(solution, run_folder))
            env["KIT_EXEC_SANDBOX"] = sandbox_file
        else:
            env["KIT_EXEC_JOB"] = os.path.join(solution.session, "command")
            env["KIT_EXEC_DIR"] = run_folder
        # A copy: through /proc/self/fd/0, a file given as standard input can be opened again
        # for writing by its owner, and the organiser's test must stay as it is.
        input_copy = os.path.join(folder, "input.txt")
        shutil.copyfile(test.input, input_copy)
        with open(input_copy, "rb") as stdin, \
                open(os.path.join(folder, "output.txt"), "wb") as stdout, \
                open(os.path.join(folder, "stderr.txt"), "wb") as stderr:
            # kit-exec is named by a path without blanks, for Tiklim splits its command line.
            status = self.processes.run(
                [self.programs["Tiklim"], f"{solution.ticks}T", "../../kit-exec"],
                tiklim=True, cwd=folder, env=env, stdin=stdin, stdout=stdout, stderr=stderr)
        if status == 255 or self.stopping:
            raise Interrupted()
        ticks = run_log_ticks(os.path.join(folder, "Tiklim.Txt"))
        if status != 0 or ticks is None:
            raise KitFailure(f"Tiklim failed with status {status} on test {test.name} of "
                             f"{solution.label} (see {folder})")
        if ticks >= solution.ticks:
            return Result(test, Verdict.TIME_LIMIT, ticks)
        return ending(os.path.join(folder, "status"), solution, test, ticks)

    def footer_lines(self, solution: Solution) -> List[str]:
        """What the table's footer says beyond the total: nothing, for runs judged here."""
        del solution
        return []

    def tally(self, solution: Solution, result: Result) -> None:
        """Appends RESULT's line to the totals file, and reads score and time back from it."""
        folder = f"runs/{result.test.number}"
        status = self.processes.run(
            [self.programs["Tally_Line"], str(result.test.number), "totals.txt",
             f"{folder}/score.txt", f"{folder}/Tiklim.Txt"], cwd=solution.session,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if status != 0:
            if self.stopping:
                raise Interrupted()
            raise KitFailure(f"Tally_Line failed with status {status} on test "
                             f"{result.test.name} of {solution.label}")
        with open(os.path.join(solution.session, "totals.txt"), "rb") as file:
            file.seek(solution.totals_offset)
            line = file.read()
            solution.totals_offset += len(line)
        _, result.score, result.ticks = totals_line(line)

    def summarize(self, solution: Solution) -> Tuple[int, int]:
        """Tally_Tot's sums of the score and the time."""
        # Also after a stop, for what was judged: not one of the runs a stop ends.
        status = subprocess.run([self.programs["Tally_Tot"], "totals.txt", "summary.txt"],
                                cwd=solution.session, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status != 0:
            raise KitFailure(f"Tally_Tot failed with status {status} for {solution.label}")
        with open(os.path.join(solution.session, "summary.txt"), "rb") as file:
            return summary_totals(file.read())
