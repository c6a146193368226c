"""The kit's programs and its files as the judging tool reads and writes them: the score file,
Tiklim's run log, a totals line and the summary."""

import os
import re
from typing import Dict, List, Optional, Tuple

from .errors import UsageError

PROGRAMS = ("Tiklim", "Vercomp", "Tally_Line", "Tally_Tot")


def kit_programs(bin_dir: str) -> Tuple[Dict[str, str], str]:
    """The four programs in BIN_DIR, and kit-exec in ../libexec/kit-judge/."""
    programs = {name: os.path.join(bin_dir, name) for name in PROGRAMS}
    kit_exec = os.path.join(os.path.dirname(bin_dir), "libexec", "kit-judge", "kit-exec")
    for path in list(programs.values()) + [kit_exec]:
        if not os.access(path, os.X_OK):
            raise UsageError(f"{path} is missing: build or install the kit")
    return programs, kit_exec


def last_number(path: str) -> Optional[int]:
    """The first number of the last line holding one, as Tally_Line reads a run log."""
    try:
        with open(path, "rb") as file:
            text = file.read().decode("latin-1")
    except FileNotFoundError:
        return None
    for line in reversed(text.splitlines()):
        numbers = re.findall(r"[+-]?\d+", line)
        if numbers:
            return int(numbers[0])
    return None


def write_score(path: str, score: int) -> None:
    with open(path, "wb") as file:
        file.write(f"{score}\r\n".encode())


def numbers_of(text: bytes) -> List[int]:
    """The numbers of a totals line or a summary, in their order."""
    return [int(n) for n in re.findall(rb"[+-]?\d+", text)]
