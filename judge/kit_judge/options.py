"""The command line of kit-judge: every option checked before anything runs."""

import argparse
import os
from typing import List, NoReturn

from . import limits, numbers
from .errors import PROG, UsageError


class ArgumentParser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def make_parser() -> ArgumentParser:
    parser = ArgumentParser(
        prog=PROG, usage="%(prog)s [options] TESTS SOLUTION...\n"
        "       %(prog)s [options] --package ROOT",
        description="Judge solutions over a problem's tests with the judging kit.")
    parser.add_argument("-t", dest="budget", type=numbers.budget,
                        help="budget per test: whole seconds, or ticks ending in T (default 1; "
                        "with --package, set by the package's rule from the accepted solutions)")
    parser.add_argument("-s", dest="score", type=numbers.score, default=10,
                        help="score of an accepted test, -32768..32767 (default 10)")
    parser.add_argument("-j", dest="jobs", type=numbers.jobs, default=numbers.default_jobs(),
                        help=f"parallel runs (default {numbers.default_jobs()} on this machine)")
    parser.add_argument("-w", dest="workdir", help="work folder, kept (default: a temporary one)")
    parser.add_argument("--checker", help="checker program (default: Vercomp)")
    parser.add_argument("--checker-style", choices=("testlib", "kattis"), default="testlib")
    parser.add_argument("--json", help="write every result to this file")
    parser.add_argument("--package", metavar="ROOT",
                        help="judge every solution under ROOT/submissions/<expected verdict>/")
    # The organiser's view: the results page, and a package's solutions judged to the end.
    parser.add_argument("--html", metavar="FILE",
                        help="write the results page here too (always: WORKDIR/report.html)")
    parser.add_argument("--all-tests", action="store_true",
                        help="with --package, judge every test of a solution not in accepted/ "
                        "(default: up to its first test not accepted)")
    add_limit_options(parser)
    parser.add_argument("paths", nargs="*", metavar="TESTS SOLUTION")
    return parser


def add_limit_options(parser: ArgumentParser) -> None:
    """The sandbox and the limits of runs, builds and checkers."""
    parser.add_argument("-m", dest="memory", type=limits.size, metavar="SIZE",
                        help="memory of a run's whole process tree: MiB, or a number ending in "
                        "K, M or G (default 1G, or the package's limit)")
    parser.add_argument("--output-limit", type=limits.size, metavar="SIZE",
                        help="size of the output and of each file a run writes (default 64M, "
                        "or the package's limit)")
    parser.add_argument("--processes", type=limits.processes,
                        default=limits.DEFAULT_PROCESSES, metavar="N",
                        help="processes and threads of a run at once (default 64)")
    parser.add_argument("--cpu-limit", type=limits.seconds, metavar="SECONDS",
                        help="CPU time of a run's whole process tree (default: none)")
    parser.add_argument("--build-time", type=limits.seconds, default=60.0, metavar="SECONDS",
                        help="wall-clock time of a build (default 60)")
    parser.add_argument("--checker-time", type=limits.seconds, default=10.0, metavar="SECONDS",
                        help="wall-clock time of a checker on one test (default 10)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME",
                        help="pass the variable NAME on to solutions, builds and checkers")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="judge without the sandbox (also KIT_JUDGE_SANDBOX=off)")


def parse_options(argv: List[str]) -> argparse.Namespace:
    options = make_parser().parse_args(argv)
    options.budget_given = options.budget is not None
    options.budget = options.budget or numbers.budget("1")
    options.ticks, options.budget_text = options.budget.ticks, options.budget.text
    # What the package may set: its checker's flags, the token checker's rules.
    options.validator_flags, options.token_rules = [], None
    options.sandbox = not options.no_sandbox and os.environ.get("KIT_JUDGE_SANDBOX") != "off"
    if options.package is not None:
        if options.paths:
            raise UsageError("--package ROOT takes no TESTS or SOLUTION")
    elif len(options.paths) < 2:
        raise UsageError("give TESTS and at least one SOLUTION, or --package ROOT")
    if options.checker is not None:
        options.checker = os.path.abspath(options.checker)
        if not (os.path.isfile(options.checker) and os.access(options.checker, os.X_OK)):
            raise UsageError(f"--checker {options.checker}: not an executable file")
    options.checker_command = [options.checker] if options.checker else []
    options.checker_program = options.checker  # What a sandboxed checker is given to run.
    if options.html is not None:
        options.html = os.path.abspath(options.html)
    return options
