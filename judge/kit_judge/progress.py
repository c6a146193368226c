"""The progress line of a session on a terminal: a bar, the runs done and left, and an estimate
of the time left (the session's, from each solution's runs so far, or the pace so far), redrawn
in place on standard error. Never drawn into a pipe or a file."""

import os
import sys
import time
from typing import Optional, TextIO

from .numbers import counted

BAR_WIDTH = 20


def duration(seconds: float) -> str:
    seconds = int(seconds + 0.5)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60} min"


def line(done: int, total: int, seconds_left: Optional[float]) -> str:
    """The progress line after DONE of TOTAL runs, SECONDS_LEFT to go by the estimate."""
    filled = BAR_WIDTH * done // total if total else BAR_WIDTH
    bar = "#" * filled + "." * (BAR_WIDTH - filled)
    left = total - done
    text = f"[{bar}] judged {done} of {counted(total, 'run')}, {left} left"
    if done and left and seconds_left is not None:
        text += f", about {duration(seconds_left)} to go"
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

    def show(self, done: int, total: int, seconds_left: Optional[float] = None) -> None:
        """The line after DONE of TOTAL runs; the time left is SECONDS_LEFT where the caller
        knows better, else the pace so far."""
        if not self.enabled:
            return
        if seconds_left is None and done:
            seconds_left = (time.monotonic() - self.start) / done * (total - done)
        text = line(done, total, seconds_left)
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
