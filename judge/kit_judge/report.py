"""What a session reports: each solution's table, and every result in JSON and CSV."""

import csv
import json
import os
from typing import Dict, List

from .runs import Result
from .solutions import Solution

CSV_FIELDS = ["test", "name", "verdict", "score", "ticks", "exit_status", "signal", "cpu_ms",
              "memory_kib", "sandbox"]


def table_heading() -> str:
    return f"{'test':>5}  {'name':<16} {'verdict':<14} {'score':>6} {'time (ticks)':>12}"


def table_row(result: Result) -> str:
    verdict = "" if result.verdict is None else result.verdict.value
    line = (f"{result.test.number:>5}  {result.test.name:<16} {verdict:<14} "
            f"{result.score:>6} {result.ticks:>12}")
    return line + (f"  {result.detail}" if result.detail else "")


def csv_value(value: object) -> object:
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else value


def write_results(solution: Solution) -> None:
    """The solution's results.json and results.csv in its work folder."""
    records = [result.record(solution) for result in solution.results]
    with open(os.path.join(solution.session, "results.json"), "w") as file:
        json.dump(records, file, indent=1)
        file.write("\n")
    with open(os.path.join(solution.session, "results.csv"), "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(CSV_FIELDS)
        for record in records:
            writer.writerow([csv_value(record[f]) for f in CSV_FIELDS])


def write_all(path: str, solutions: List[Solution]) -> None:
    """Every result of every solution, for --json."""
    records: List[Dict[str, object]] = [result.record(solution) for solution in solutions
                                        for result in solution.results]
    with open(path, "w") as file:
        json.dump(records, file, indent=1)
        file.write("\n")
