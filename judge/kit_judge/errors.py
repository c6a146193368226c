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
    """One line on stderr; the names in it may hold anything, so it is shown escaped."""
    sys.stderr.write(f"{PROG}: {shown(message)}\n")
