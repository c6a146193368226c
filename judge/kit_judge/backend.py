"""The judge a session works with, as a Protocol: runs.Judge builds and runs here, and
cluster.ClusterJudge has a cluster's workers do it; the session is the same for both. Each
result comes back for the session to tally (tallies.Tallies, the same for both)."""

from typing import List, Optional, Protocol

from .checkers import Checked, CheckerSetup
from .entries import Build, Entry
from .layouts import Test
from .runs import Result
from .solutions import Solution


class JudgeBackend(Protocol):
    @property
    def sandboxed(self) -> bool:
        """Whether the runs are in the sandbox."""

    @property
    def memory_limited_by(self) -> Optional[str]:
        """How the runs' memory is held to its limit (cgroups.limited_by); None where each
        worker of a cluster has its own way."""

    @property
    def runs_at_once(self) -> Optional[int]:
        """How many runs go on at once, where the judge decides it (a cluster: the slots of
        its workers present); None where -j does."""

    def prepare(self, entry: Entry) -> None:
        """What the runs of ENTRY need in its work folder, which is made and empty."""

    def build(self, entry: Entry) -> Build:
        """ENTRY's solution built if it is a source, its log in the work folder: its program,
        or its failed build."""

    def take_validator(self, validator: Entry) -> Build:
        """The package's output validator, built, before the checker that runs it is set."""

    def use_checker(self, setup: CheckerSetup) -> None:
        """How the outputs are judged, set once, before the first run."""

    def check_own_answer(self, test: Test) -> Optional[Checked]:
        """The checker's verdict on TEST's answer as the output; None where it is not asked."""

    def judge(self, entry: Entry, test: Test) -> Result:
        """ENTRY's run on TEST, checked: its verdict, and its run folder with the score and
        run log files that the tally reads."""

    def footer_lines(self, solution: Solution) -> List[str]:
        """What the table's footer of SOLUTION says beyond the total."""

    def take_place(self) -> None:
        """Waits, before a session's thread takes its next job, until the judge has room for
        one more (a cluster's room follows its slots); given back by give_place."""

    def give_place(self) -> None:
        """The place of a job that ended, or of a thread that found no job."""

    def stop(self) -> None:
        """Ends every build and run going on; those that follow end at once."""
