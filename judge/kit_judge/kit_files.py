"""The kit's programs and its files as the judging tool reads and writes them: the score file,
Tiklim's run log, a totals line and the summary."""

import os
import re
from typing import Dict, List, Optional, Tuple

from .errors import KitFailure, UsageError
from .numbers import TALLY_RANGE, kit_number

PROGRAMS = ("Tiklim", "Vercomp", "Tally_Line", "Tally_Tot")
TOKEN = re.compile(rb"[^\x00-\x20]+")
CTRL_Z = b"\x1a"


def kit_programs(bin_dir: str) -> Tuple[Dict[str, str], str]:
    """The four programs in BIN_DIR, and kit-exec in ../libexec/kit-judge/."""
    programs = {name: os.path.join(bin_dir, name) for name in PROGRAMS}
    kit_exec = os.path.join(os.path.dirname(bin_dir), "libexec", "kit-judge", "kit-exec")
    for path in list(programs.values()) + [kit_exec]:
        if not os.access(path, os.X_OK):
            raise UsageError(f"{path} is missing: build or install the kit")
    return programs, kit_exec


def tokens_of(line: bytes) -> List[bytes]:
    """The words of a line of the kit's text files: bytes above 20h between separators."""
    return TOKEN.findall(line)


def numbers_in(line: bytes) -> List[int]:
    """The numbers of a line the kit's programs wrote; a word that is none is a KitFailure."""
    numbers = [kit_number(token.decode("latin-1")) for token in tokens_of(line)]
    if None in numbers:
        raise KitFailure(f"a line of the kit's files that is not numbers: {line!r}")
    return [number for number in numbers if number is not None]


def run_log_ticks(path: str) -> Optional[int]:
    """The ticks of the last run in Tiklim's run log at PATH, read by Tally_Line's rules: the
    data ends at a Ctrl-Z, every line that holds a word starts with a number in 16 bits, and
    the last of those is the latest run. None without a run or when Tally_Line would refuse
    the log."""
    try:
        with open(path, "rb") as file:
            data = file.read().split(CTRL_Z)[0]
    except FileNotFoundError:
        return None
    ticks = None
    for line in data.splitlines():
        words = tokens_of(line)
        if words:
            ticks = kit_number(words[0].decode("latin-1"))
            if ticks is None or not TALLY_RANGE[0] <= ticks <= TALLY_RANGE[1]:
                return None
    return ticks


def write_score(path: str, score: int) -> None:
    """A score file as Vercomp writes one, for Tally_Line."""
    with open(path, "wb") as file:
        file.write(f"{score}\r\n".encode())


def totals_line(line: bytes) -> Tuple[int, int, int]:
    """The test number, score and ticks of a line Tally_Line added to a totals file."""
    numbers = numbers_in(line)
    if len(numbers) != 3:
        raise KitFailure(f"a totals line that is not a test, a score and a time: {line!r}")
    return numbers[0], numbers[1], numbers[2]


def summary_totals(text: bytes) -> Tuple[int, int]:
    """The summed score and ticks of Tally_Tot's summary."""
    numbers = numbers_in(text)
    if len(numbers) != 2:
        raise KitFailure(f"a summary that is not a score and a time: {text!r}")
    return numbers[0], numbers[1]
