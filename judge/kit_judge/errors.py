"""The judging tool's own exceptions, which decide its exit status, and its warning line."""

import sys

from .terminal import shown

PROG = "kit-judge"


class UsageError(Exception):
    """A bad option, test folder, package or solution, or a work folder in use: nothing has run
    (exit 2)."""


class KitFailure(Exception):
    """One of the kit's programs failed while judging (exit 2)."""


class Interrupted(Exception):
    """Ctrl-C, SIGTERM or SIGHUP, to the tool or to a Tiklim (exit 130)."""


def warn(message: str) -> None:
    """MESSAGE on stderr; the names in it may hold anything, so each of its lines is shown
    escaped."""
    lines = "\n".join(shown(line) for line in message.split("\n"))
    sys.stderr.write(f"{PROG}: {lines}\n")
