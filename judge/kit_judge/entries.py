"""A solution as a session judges it: what the session decides for it (its work folder, its
budget, the program its build made) and what its runs come to, kept apart from the
solutions.Solution itself, which is what was found with its files and never changes. The session
makes one Entry per solution and is the one that changes it; a judge reads it (a cluster's
worker makes its own, for the runs it is sent)."""

import dataclasses
from typing import TYPE_CHECKING, List, Optional

from .solutions import Solution

if TYPE_CHECKING:
    from .runs import Result


@dataclasses.dataclass(frozen=True)
class RunBudget:
    """The budget each run of a solution gets, and how it is said."""
    ticks: int
    text: str
    limit_ticks: int = 0  # The time limit its runs are judged at, where the budget is more.


NO_BUDGET = RunBudget(0, "")  # A validator's: it never runs under Tiklim.


@dataclasses.dataclass(frozen=True)
class Build:
    """What a solution's build made: the program that runs (the built one, or the source or its
    folder), and whether the build failed, when every run fails to start."""
    program: str
    failed: bool = False


@dataclasses.dataclass(eq=False)  # One per solution in a session: told apart by identity.
class Entry:
    solution: Solution
    work_folder: str  # Its NAME.session folder of the work folder.
    budget: RunBudget = NO_BUDGET
    build: Optional[Build] = None  # Until built; where not a source, what runs is its path.
    started: bool = False  # Its build or one of its runs has begun.
    warned: bool = False  # Of a run accepted past the time limit.
    stop_at: Optional[int] = None  # The first test not accepted, where it stops.
    results: "List[Result]" = dataclasses.field(default_factory=list)  # Tallied, in order.

    @property
    def program(self) -> str:
        return self.build.program if self.build is not None else self.solution.path

    @property
    def build_failed(self) -> bool:
        return self.build is not None and self.build.failed
