"""The tally of a solution's results with the kit's programs, on this machine whichever judge
ran them: each test's line appended to the totals file by Tally_Line in test order, and the
summary by Tally_Tot; and each solution's state of the tally in a session."""

import dataclasses
import os
import subprocess
import threading
from typing import Dict, Tuple

from .errors import Interrupted, KitFailure
from .kit_files import summary_totals, totals_line
from .processes import Processes
from .runs import Result
from .entries import Entry
from .terminal import shown


@dataclasses.dataclass
class TallyState:
    """Where a solution's tally stands in the session: its runs judged and not yet tallied
    (they come in any order), and how far the totals file has been read."""
    lock: threading.Lock = dataclasses.field(default_factory=threading.Lock)
    done: Dict[int, Result] = dataclasses.field(default_factory=dict)  # By test number.
    tallied: int = 0
    tallying: bool = False  # Whether a thread is tallying them (session.tally_ready).
    totals_offset: int = 0


class Tallies:
    def __init__(self, programs: Dict[str, str], processes: Processes) -> None:
        self.programs = programs
        self.processes = processes  # The judge's: a stop ends a tally too.

    def tally(self, entry: Entry, result: Result, state: TallyState) -> None:
        """Appends RESULT's line to the totals file, and reads score and time back from it."""
        folder = f"runs/{result.test.number}"
        status = self.processes.run(
            [self.programs["Tally_Line"], str(result.test.number), "totals.txt",
             f"{folder}/score.txt", f"{folder}/Tiklim.Txt"], cwd=entry.work_folder,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if status != 0:
            if self.processes.stopping:
                raise Interrupted()
            raise KitFailure(f"Tally_Line failed with status {status} on test "
                             f"{shown(result.test.name)} of {shown(entry.solution.label)}")
        with open(os.path.join(entry.work_folder, "totals.txt"), "rb") as file:
            file.seek(state.totals_offset)
            line = file.read()
            state.totals_offset += len(line)
        _, result.score, result.ticks = totals_line(line)

    def summarize(self, entry: Entry) -> Tuple[int, int]:
        """Tally_Tot's sums of the score and the time."""
        # Also after a stop, for what was judged: not one of the runs a stop ends.
        status = subprocess.run([self.programs["Tally_Tot"], "totals.txt", "summary.txt"],
                                cwd=entry.work_folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status != 0:
            raise KitFailure(f"Tally_Tot failed with status {status} for "
                             f"{shown(entry.solution.label)}")
        with open(os.path.join(entry.work_folder, "summary.txt"), "rb") as file:
            return summary_totals(file.read())
