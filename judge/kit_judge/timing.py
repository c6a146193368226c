"""A package's time rule, as the format's reference tool applies it: the time limit from the
slowest accepted run (its CPU time, bounded by its wall time) × the multiplier, rounded up to
whole ticks and at least one second (or to the package's time_resolution); and a
time_limit_exceeded solution, run with the limit × the safety margin, judged at the limit
itself."""

import dataclasses
import math
from typing import List, Optional, Tuple

from .numbers import TALLY_RANGE, counted, seconds_to_ticks
from .problem import Format, Problem, TimeRule
from .runs import Result
from .entries import Entry
from .verdicts import Verdict

TICKS_PER_SECOND = 18.2
LEAST_SECONDS = 1.0  # The reference tool's least time limit, one unit of its default resolution.
# The multiplier and the margin as each format names them.
NAMES = {Format.LEGACY: ("time_multiplier", "time_safety_margin"),
         Format.V2023_07: ("ac_to_time_limit", "time_limit_to_tle")}


def seconds_in_ticks(seconds: float) -> int:
    """SECONDS in ticks: whole seconds as Tiklim turns them into ticks, a fraction rounded up,
    so that a run within the limit has at least that long; within what a totals line holds."""
    if float(seconds).is_integer():
        ticks = seconds_to_ticks(int(seconds))
    else:
        ticks = math.ceil(seconds * TICKS_PER_SECOND - 1e-9)
    return max(1, min(TALLY_RANGE[1], ticks))


def shown_seconds(seconds: float) -> str:
    return f"{seconds:.3f}".rstrip("0").rstrip(".")


def run_seconds(result: Result) -> Tuple[float, float]:
    """The time a run counts for, and its wall time: its CPU time, at most its wall time (a
    run's threads add CPU time faster than the clock); the wall time where there is no CPU
    time."""
    wall = (result.wall_ms / 1000 if result.wall_ms is not None
            else result.ticks / TICKS_PER_SECOND)
    if result.cpu_ms is None:
        return wall, wall
    return min(result.cpu_ms / 1000, wall), wall


@dataclasses.dataclass(frozen=True)
class Slowest:
    """The accepted run that sets the time limit."""

    solution: str
    test: str
    seconds: float
    wall: float
    cpu_known: bool


def slowest_run(entries: List[Entry]) -> Optional[Slowest]:
    """Of the accepted solutions' accepted runs, the one that counts for the most time."""
    runs = [(run_seconds(result), entry.solution.label, result)
            for entry in entries for result in entry.results
            if result.verdict == Verdict.ACCEPTED]
    if not runs:
        return None
    (seconds, wall), label, result = max(runs, key=lambda run: run[0][0])
    return Slowest(label, result.test.name, seconds, wall, result.cpu_ms is not None)


@dataclasses.dataclass(frozen=True)
class Budget:
    ticks: int
    text: str  # As the header says it.
    how: str  # How it was chosen, as the Budget: line says it.


def fixed_budget(rule: TimeRule) -> Budget:
    assert rule.limit is not None
    ticks = seconds_in_ticks(rule.limit)
    return Budget(ticks, f"{shown_seconds(rule.limit)} s ({counted(ticks, 'tick')})",
                  f"the time limit of {rule.limit_from}")


def budget_from(problem: Problem, slowest: Slowest) -> Budget:
    """The time limit the rule gives when SLOWEST is the slowest accepted run."""
    rule = problem.time
    name = NAMES[problem.format][0]
    exact = slowest.seconds * rule.multiplier
    if rule.resolution is not None:
        limit = max(1, math.ceil(exact / rule.resolution - 1e-9)) * rule.resolution
        rounding = f"rounded up to a multiple of the time_resolution {rule.resolution:g} s"
    else:
        limit = max(LEAST_SECONDS, exact)
        rounding = f"rounded up to whole ticks, at least {LEAST_SECONDS:g} s"
    ticks = seconds_in_ticks(limit)
    took = (f"{shown_seconds(slowest.seconds)} s of CPU time (wall time "
            f"{shown_seconds(slowest.wall)} s)" if slowest.cpu_known
            else f"{shown_seconds(slowest.seconds)} s of wall time")
    return Budget(ticks, f"{shown_seconds(limit)} s ({counted(ticks, 'tick')})",
                  f"the slowest accepted run, {slowest.solution} on test {slowest.test}, took "
                  f"{took}; × {name} {rule.multiplier:g} is {shown_seconds(exact)} s, "
                  f"{rounding}")


def margin_ticks(problem: Problem, ticks: int) -> Tuple[int, str]:
    """The budget a time_limit_exceeded solution runs with, and its words: the time limit of
    TICKS × the safety margin."""
    name = NAMES[problem.format][1]
    over = min(TALLY_RANGE[1], math.ceil(ticks * problem.time.safety_margin - 1e-9))
    return over, (f"{counted(over, 'tick')} (the time limit × {name} "
                  f"{problem.time.safety_margin:g}; over the time limit of "
                  f"{counted(ticks, 'tick')} is a time limit)")


def at_time_limit(result: Result, limit_ticks: int) -> Optional[Verdict]:
    """A run given more than the time limit, judged at the limit: one that took the limit or
    more would have been ended there, whatever it did after. RESULT becomes that time limit,
    what it got within the margin said after it; that verdict, or None when it stands."""
    got = result.verdict
    if result.ticks < limit_ticks or got is None or got == Verdict.TIME_LIMIT:
        return None
    result.verdict = Verdict.TIME_LIMIT
    result.detail = f"past the time limit; {got} within the margin"
    return got
