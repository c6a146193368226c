"""The session record, session.json: what a session was judged with (the kit's version, the
tests and the format they were read in, the budget, the limits and how memory was held to
them, the checker) and how far it got (whole, stopped or failed; each solution's runs and
points), written beside the results so that a reader of the results knows what they mean."""

import datetime
import json
import os
from typing import Dict, List, Optional

from . import __version__
from .layouts import Test
from .limits import Limits
from .numbers import TICK_MS
from .package import agreement, graded
from .report import replace_file
from .entries import Entry
from .scoring import Grading
from .terminal import shown

RECORD_NAME = "session.json"


def tests_format(tests: List[Test]) -> str:
    """Which of the layouts the tests were found in."""
    if any(test.answer.endswith(".a") and not test.answer.endswith(".ans") for test in tests):
        return "tests/NN and tests/NN.a"
    if any(test.name.split("/")[0] in ("sample", "secret") for test in tests):
        return "data/sample and data/secret"
    return "NAME.in and NAME.ans"


def limits_record(limits: Limits, checker_seconds: float,
                  build_seconds: float) -> Dict[str, object]:
    return {"memory_bytes": limits.memory, "output_bytes": limits.file_size,
            "processes": limits.processes, "cpu_seconds": limits.cpu_seconds,
            "checker_seconds": checker_seconds, "build_seconds": build_seconds}


def scores_record(grading: Grading, entry: Entry) -> Dict[str, object]:
    """A scoring problem's part of a solution's record: the whole's verdict and score, and
    each group's."""
    whole = graded(grading, entry.results)
    if whole is None:
        return {"score": None, "full_score": None, "score_verdict": None, "groups": []}
    return {"score": whole.score, "full_score": whole.full_score, "score_verdict": whole.verdict,
            "groups": [{"group": shown(group.name), "verdict": group.verdict,
                        "score": group.score, "max_score": group.max_score,
                        "tests_counted": list(group.counted)}
                       for group in whole.root.every_group()]}


def solution_record(entry: Entry, tests: int, score: int,
                    grading: Optional[Grading] = None) -> Dict[str, object]:
    solution = entry.solution
    judged = len(entry.results)
    planned = tests if entry.stop_at is None else entry.stop_at
    return {"solution": shown(solution.label), "path": shown(solution.path),
            "expected": solution.expected and solution.expected.value,
            "agrees": agreement(entry) if judged else None,
            "budget_ticks": entry.budget.ticks, "budget": entry.budget.text,
            "points": sum(result.score for result in entry.results),
            "of_points": score * tests, "tests_judged": judged,
            "state": "whole" if judged == planned else
            "stopped" if entry.started else "not started",
            **(scores_record(grading, entry) if grading is not None else {})}


def session_record(state: str, started: datetime.datetime, about: Dict[str, object],
                   entries: List[Entry], tests: List[Test],
                   score: int, grading: Optional[Grading] = None) -> Dict[str, object]:
    """The record of a session ended in STATE (whole, stopped or failed); ABOUT holds what the
    caller knows of its settings."""
    record: Dict[str, object] = {
        "kit_judge_version": __version__, "state": state,
        "started": started.isoformat(timespec="seconds"),
        "ended": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "tick_ms": TICK_MS, "tests": len(tests), "tests_format": tests_format(tests),
        "score_per_test": score}
    record.update(about)
    record["runs_judged"] = sum(len(entry.results) for entry in entries)
    if grading is not None:
        record["scoring"] = grading.model.value
    record["solutions"] = [solution_record(entry, len(tests), score, grading)
                           for entry in entries]
    return record


def write_record(path: str, record: Dict[str, object]) -> None:
    replace_file(path, json.dumps(record, indent=1) + "\n")


def record_beside(json_path: str) -> str:
    """Where the session record of --json FILE goes: FILE's name with .session.json."""
    return os.path.splitext(json_path)[0] + ".session.json"
