"""The progress line of a session on a terminal: a bar, the runs done and left, and an estimate
of the time left from the pace so far, redrawn in place on standard error. Never drawn into a
pipe or a file."""

import os
import sys
import time
from typing import TextIO

BAR_WIDTH = 20


def duration(seconds: float) -> str:
    seconds = int(seconds + 0.5)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60} min"


def line(done: int, total: int, elapsed: float) -> str:
    """The progress line after DONE of TOTAL runs in ELAPSED seconds."""
    filled = BAR_WIDTH * done // total if total else BAR_WIDTH
    bar = "#" * filled + "." * (BAR_WIDTH - filled)
    left = total - done
    text = f"[{bar}] judged {done} of {total} runs, {left} left"
    if done and left:
        text += f", about {duration(elapsed / done * left)} to go"
    return text


class Progress:
    def __init__(self, stream: TextIO = sys.stderr) -> None:
        self.stream = stream
        self.shown = False
        self.start = time.monotonic()
        self.enabled = stream.isatty()

    def restart(self) -> None:
        """The pace is measured from here: the builds before it are not runs."""
        self.start = time.monotonic()

    def show(self, done: int, total: int) -> None:
        if not self.enabled:
            return
        text = line(done, total, time.monotonic() - self.start)
        try:
            columns = os.get_terminal_size(self.stream.fileno()).columns
        except OSError:
            columns = 0
        if columns > 1:  # A terminal that gives no size gets the whole line.
            text = text[:columns - 1]
        self.stream.write(f"\r\x1b[K{text}")
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False
