"""What a session reports: each solution's table, and every result in JSON and CSV. Each file
is written whole to a new file and renamed over the old one, so that a stop at any moment
leaves the old file or the new, never one cut short."""

import csv
import json
import os
from typing import Callable, Dict, Iterable, Iterator, List, Optional, TextIO

from .package import graded
from .runs import Result
from .entries import Entry
from .scoring import Grading
from .terminal import shown

CSV_FIELDS = ["test", "name", "verdict", "score", "ticks", "wall_ms", "exit_status", "signal",
              "cpu_ms", "memory_kib", "sandbox", "memory_limited_by", "expected", "agrees",
              "checker_message", "output_bytes", "stderr_bytes"]
# In a scoring problem, after those: each test's innermost group, and the score it counted
# for (none for a test its group did not count, after an on_reject: break).
SCORING_FIELDS = ["group", "test_score"]


def table_heading() -> str:
    return (f"{'test':>5}  {'name':<16} {'verdict':<14} {'score':>6} {'time (ticks)':>12} "
            f"{'wall ms':>8}")


def table_row(result: Result) -> str:
    verdict = "" if result.verdict is None else result.verdict.value
    wall = "" if result.wall_ms is None else result.wall_ms
    line = (f"{result.test.number:>5}  {shown(result.test.name):<16} {verdict:<14} "
            f"{result.score:>6} {result.ticks:>12} {wall:>8}")
    return line + (f"  {result.detail}" if result.detail else "")


def csv_value(value: object) -> object:
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else value


def replace_file(path: str, text: str) -> None:
    """PATH holding TEXT in UTF-8: written beside it to a new file (never through a link planted
    under its name), then renamed over it, or over a link in its place, which is not followed."""
    replace_file_with(path, lambda file: file.write(text))


def replace_file_with(path: str, write: Callable[[TextIO], object]) -> None:
    """PATH holding what WRITE writes to a text file in UTF-8, replaced as by replace_file."""
    folder, name = os.path.split(os.path.abspath(path))
    new = os.path.join(folder, f".{name}.{os.getpid()}.new")
    if os.path.lexists(new):
        os.unlink(new)  # Left by a session of this number that was killed.
    try:
        descriptor = os.open(new, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                             os.O_CLOEXEC, 0o644)
        with open(descriptor, "w", encoding="utf-8", newline="") as file:
            write(file)
        os.replace(new, path)
    finally:
        if os.path.lexists(new):
            os.unlink(new)


def write_json(file: TextIO, records: Iterable[Dict[str, object]]) -> None:
    """RECORDS as json.dumps(list(RECORDS), indent=1) gives them and a newline, written one
    record at a time: a session of many tests never holds its whole text. JSON's text holds no
    line break of its own (a string's is escaped), so each of a record's lines moves in by the
    one blank of the list's level."""
    first = True
    for record in records:
        file.write("[\n " if first else ",\n ")
        file.write(json.dumps(record, indent=1).replace("\n", "\n "))
        first = False
    file.write("[]\n" if first else "\n]\n")


def write_csv(file: TextIO, records: Iterable[Dict[str, object]],
              fields: List[str] = CSV_FIELDS) -> None:
    writer = csv.writer(file)
    writer.writerow(fields)
    for record in records:
        writer.writerow([csv_value(record[f]) for f in fields])


def entry_records(entry: Entry, grading: Optional[Grading]) -> Iterator[Dict[str, object]]:
    """The records of ENTRY's results; in a scoring problem (GRADING), with each test's group
    and score."""
    if grading is None:
        return (result.record(entry) for result in entry.results)
    whole = graded(grading, entry.results)
    scores = whole.root.all_test_scores() if whole is not None else {}
    groups = {item: group.name for group in grading.root.every_group()
              for item in group.items if isinstance(item, int)}

    def record(result: Result) -> Dict[str, object]:
        fields = result.record(entry)
        fields.update(group=shown(groups.get(result.test.number, "")),
                      test_score=scores.get(result.test.number))
        return fields
    return (record(result) for result in entry.results)


def fields_of(grading: Optional[Grading]) -> List[str]:
    return CSV_FIELDS + (SCORING_FIELDS if grading is not None else [])


def write_results(entry: Entry, grading: Optional[Grading] = None) -> None:
    """The solution's results.json and results.csv in its work folder."""
    replace_file_with(os.path.join(entry.work_folder, "results.json"),
                      lambda file: write_json(file, entry_records(entry, grading)))
    replace_file_with(os.path.join(entry.work_folder, "results.csv"),
                      lambda file: write_csv(file, entry_records(entry, grading),
                                             fields_of(grading)))


def every_record(entries: List[Entry],
                 grading: Optional[Grading]) -> Iterator[Dict[str, object]]:
    return (record for entry in entries for record in entry_records(entry, grading))


def write_all_csv(path: str, entries: List[Entry], grading: Optional[Grading] = None) -> None:
    """Every result of every solution, for --csv: the solution first on each row."""
    replace_file_with(path, lambda file: write_csv(file, every_record(entries, grading),
                                                   ["solution"] + fields_of(grading)))


def write_all(path: str, entries: List[Entry], grading: Optional[Grading] = None) -> None:
    """Every result of every solution, for --json."""
    replace_file_with(path, lambda file: write_json(file, every_record(entries, grading)))
