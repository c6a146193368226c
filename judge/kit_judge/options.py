"""The command line of kit-judge: every option checked before anything runs, and read once
into a frozen Options that nothing changes afterwards."""

import argparse
import dataclasses
import os
from typing import Callable, List, NoReturn, Optional, Tuple

from . import __version__, box_users, limits, numbers
from .checker_style import CheckerStyle
from .environment import refused_variable
from .errors import PROG, UsageError
from .numbers import TICK_MS


class ArgumentParser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


EPILOG = """\
TESTS is the folder of a problem's tests: NAME.in with NAME.ans; data/sample and data/secret
(groups nested below them too); or tests/NN with tests/NN.a. Each SOLUTION is a program, a
source of a language of kit-judge's table (.c, .cpp, .py, .java, .kt, .rs, .go, ...; built
first), or a folder of them. With --package, ROOT holds the tests and
ROOT/submissions/<expected verdict>/ the solutions.

Exit status: 0 every solution judged (and, with --package, every one as its folder expects),
1 a submission disagrees with its folder, 2 a bad option, test folder, package (a problem.yaml
that does not check, an input its input validators reject) or solution, a work folder in use,
a failure of the kit's programs or of this tool, 130 stopped by Ctrl-C, SIGTERM or SIGHUP.

The manual page kit-judge(1) has it all, with examples: man kit-judge (in the source tree:
man -l doc/man/kit-judge.1)."""


def program_of(option: str) -> Callable[[str], str]:
    """The argument type of OPTION, which names a program: its absolute path."""
    def program(text: str) -> str:
        path = os.path.abspath(text)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise argparse.ArgumentTypeError(f"{option} {path}: not an executable file")
        return path
    return program


def env_name(name: str) -> str:
    why = refused_variable(name)
    if why:
        raise argparse.ArgumentTypeError(f"{name}: {why}")
    return name


def make_parser() -> ArgumentParser:
    jobs = numbers.default_jobs()
    parser = ArgumentParser(
        prog=PROG, usage="%(prog)s [options] TESTS SOLUTION...\n"
        "       %(prog)s [options] --package ROOT [SOLUTION...]\n"
        "       %(prog)s worker ADDRESS [--slots N] [--cluster-tls FOLDER]\n"
        "       %(prog)s cluster-certs FOLDER",
        description="Judge solutions over a problem's tests with the judging kit.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}",
                        help="print kit-judge's version and exit")
    judging = parser.add_argument_group("judging")
    judging.add_argument("-t", dest="budget", type=numbers.budget, metavar="BUDGET",
                         help="budget per test: seconds (2, 0.5, 2s, 500ms: to 1800, a fraction "
                         f"rounded up to whole ticks), or ticks of {TICK_MS:.1f} ms ending in T (1 "
                         "to 32767), decimal or $hexadecimal (default 1; with --package, set "
                         "by the package's rule from the accepted solutions)")
    judging.add_argument("-s", dest="score", type=numbers.score, default=10, metavar="SCORE",
                         help="score of an accepted test, -9999..32767 (default 10)")
    judging.add_argument("-j", dest="jobs", type=numbers.jobs, default=jobs, metavar="N",
                         help=f"runs at a time (default {jobs} on this machine)")
    judging.add_argument("--checker", metavar="PROGRAM", type=program_of("--checker"),
                         help="checker program (default: Vercomp, which compares numbers)")
    judging.add_argument("--checker-style", choices=("testlib", "kattis"), default="testlib",
                         help="how --checker is called: testlib (input output answer; 0 "
                         "accepted, 1 wrong answer, 2 bad output) or kattis (input answer "
                         "feedback_dir < output; 42 accepted, 43 wrong answer); default testlib")
    judging.add_argument("--interactor", metavar="PROGRAM", type=program_of("--interactor"),
                         help="an interactive problem's interactor in testlib's convention "
                         "(input output answer; 0 accepted, 1 wrong answer, 2 bad output), "
                         "talking with each run on its standard input and output")
    judging.add_argument("--languages", metavar="FILE",
                         help="a table of languages (as kit-judge's languages.yaml: each code "
                         "with its name, files, needs, package, compile and run) whose "
                         "languages come first and replace those of the same code")
    judging.add_argument("--package", metavar="ROOT",
                         help="judge every solution under ROOT/submissions/<expected verdict>/ "
                         "(accepted, wrong_answer, time_limit_exceeded, run_time_error; in the "
                         "2023-07 format also rejected, brute_force; in a scoring problem also "
                         "partially_accepted) over ROOT's tests with its "
                         "settings, and check that each agrees with its folder; with SOLUTIONs, "
                         "those alone")
    judging.add_argument("--all-tests", action="store_true",
                         help="with --package, judge every test of a solution not in accepted/ "
                         "(default: up to its first test not accepted; in a scoring problem, "
                         "every test)")
    judging.add_argument("--skip-input-validation", action="store_true",
                         help="with --package, do not run the package's input validators on "
                         "the tests' inputs before judging")
    judging.add_argument("--solutions", action="append", default=[], metavar="PATTERN",
                         help="judge only the solutions whose name (as the table shows it, "
                         "accepted/sum.c with --package) or file name PATTERN matches, a "
                         "shell pattern; given again, either matches")
    judging.add_argument("--tests", action="append", default=[], metavar="PATTERN",
                         help="judge only the tests whose name or number PATTERN matches "
                         "(secret/*, 1?); given again, either matches; they are numbered from "
                         "1 in their order")
    results = parser.add_argument_group("results")
    results.add_argument("-w", dest="workdir", metavar="WORKDIR",
                         help="work folder, kept, one NAME.session folder in it per solution; "
                         "locked while a session uses it (default: a temporary one)")
    results.add_argument("--json", metavar="FILE",
                         help="write every result to FILE, and the session record beside it "
                         "(FILE.session.json)")
    results.add_argument("--csv", metavar="FILE",
                         help="write every result to FILE, a row each, the solution first")
    results.add_argument("-q", dest="quiet", action="store_true",
                         help="print no table, only the closing summary (and the warnings)")
    results.add_argument("--html", metavar="FILE",
                         help="write the results page here too (always: WORKDIR/report.html)")
    add_limit_options(parser.add_argument_group("limits and the sandbox"))
    cluster = parser.add_argument_group("judging on a Dask cluster")
    cluster.add_argument("--cluster", metavar="ADDRESS",
                         help="have the judging workers of the Dask scheduler at ADDRESS "
                         "(tls://HOST:PORT) build and run the solutions")
    cluster.add_argument("--cluster-tls", metavar="FOLDER",
                         help="FOLDER with ca.pem, client.pem and client-key.pem")
    cluster.add_argument("--insecure", action="store_true",
                         help="allow a plain tcp:// --cluster address that is not loopback")
    parser.add_argument("paths", nargs="*", metavar="TESTS SOLUTION",
                        help="the folder of the tests, then the solutions: programs, sources "
                        "or folders of them (with --package, the solutions alone)")
    return parser


def add_limit_options(parser: "argparse._ArgumentGroup") -> None:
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
    parser.add_argument("--checker-memory", type=limits.size, metavar="SIZE",
                        help="memory of a checker's whole process tree (default twice the "
                        "run's, at least 1G)")
    parser.add_argument("--keep-output", type=limits.kept, default=limits.KEPT,
                        metavar="SIZE|all",
                        help="of each run's output and standard error, and of a checker's "
                        "messages, the first SIZE kept in the work folder, or all (default 1M; "
                        "the checker judges the whole output)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME", type=env_name,
                        help="pass the variable NAME on to solutions, builds and checkers "
                        "(not one kit-judge sets itself: PATH, HOME, LANG, KIT_EXEC_*; nor one "
                        "of the dynamic loader's: LD_* and the like)")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="judge without the sandbox (also KIT_JUDGE_SANDBOX=off)")
    first, last = box_users.DEFAULT_RANGE
    # A string default goes through type= too.
    parser.add_argument("--box-uids", type=box_users.id_range, metavar="FIRST-LAST",
                        default=os.environ.get("KIT_JUDGE_BOX_UIDS", f"{first}-{last}"),
                        help="as root, the uids and gids the sandboxes run as, one a parallel "
                        "run and one for the session, which no user, group or process of the "
                        f"machine may have (default $KIT_JUDGE_BOX_UIDS, else {first}-{last})")


@dataclasses.dataclass(frozen=True)
class Options:
    """The command line as parsed and checked: what the user asked for, never written to
    afterwards. What a part of the session needs of it is resolved into a record of its own
    (the checker's setup, the limits, the worker settings)."""
    budget: numbers.Budget  # -t, or the default of 1 s.
    budget_given: bool  # Whether -t was given: without it, a package's rule sets the budget.
    score: int
    jobs: int
    workdir: Optional[str]  # As given; None: a temporary one.
    checker: Optional[str]  # --checker's program, an absolute path.
    checker_style: CheckerStyle
    json: Optional[str]
    csv: Optional[str]
    package: Optional[str]
    html: Optional[str]  # An absolute path.
    all_tests: bool
    quiet: bool  # -q: the closing summary only.
    skip_input_validation: bool
    languages: Optional[str]  # The organiser's table of languages, where given.
    interactor: Optional[str]  # --interactor's program.
    memory: Optional[int]  # Bytes, where given.
    output_limit: Optional[int]
    processes: int
    cpu_limit: Optional[float]
    build_time: float
    checker_time: float
    checker_memory: Optional[int]  # Bytes, where given.
    keep_output: Optional[int]  # Bytes of each run's files kept; None: all.
    env: Tuple[str, ...]
    sandbox: bool  # Neither --no-sandbox nor KIT_JUDGE_SANDBOX=off.
    cluster: Optional[str]
    cluster_tls: Optional[str]
    insecure: bool
    paths: Tuple[str, ...]  # TESTS then the solutions; with --package, the solutions named.
    solutions: Tuple[str, ...]  # --solutions' patterns: none, every solution.
    tests: Tuple[str, ...]  # --tests' patterns: none, every test.
    box_uids: Tuple[int, int]  # The first and last uid (and gid) of the boxes, as root.


def parse_options(argv: List[str]) -> Options:
    parsed = make_parser().parse_args(argv)
    if parsed.package is None and len(parsed.paths) < 2:
        raise UsageError("give TESTS and at least one SOLUTION, or --package ROOT")
    if parsed.checker is not None and parsed.interactor is not None:
        raise UsageError("--checker and --interactor: one judges a run's output, the other "
                         "talks with the run; give one")
    if parsed.cluster is None and (parsed.cluster_tls is not None or parsed.insecure):
        raise UsageError("--cluster-tls and --insecure go with --cluster")
    return Options(
        budget=parsed.budget or numbers.budget("1"), budget_given=parsed.budget is not None,
        score=parsed.score, jobs=parsed.jobs, workdir=parsed.workdir, checker=parsed.checker,
        checker_style=CheckerStyle(parsed.checker_style), json=parsed.json, csv=parsed.csv,
        package=parsed.package,
        html=None if parsed.html is None else os.path.abspath(parsed.html),
        all_tests=parsed.all_tests, skip_input_validation=parsed.skip_input_validation,
        languages=parsed.languages, quiet=parsed.quiet, interactor=parsed.interactor,
        memory=parsed.memory, output_limit=parsed.output_limit,
        processes=parsed.processes, cpu_limit=parsed.cpu_limit, build_time=parsed.build_time,
        checker_time=parsed.checker_time, checker_memory=parsed.checker_memory,
        keep_output=parsed.keep_output, env=tuple(parsed.env),
        sandbox=not parsed.no_sandbox and os.environ.get("KIT_JUDGE_SANDBOX") != "off",
        cluster=parsed.cluster, cluster_tls=parsed.cluster_tls, insecure=parsed.insecure,
        paths=tuple(parsed.paths), solutions=tuple(parsed.solutions),
        tests=tuple(parsed.tests), box_uids=parsed.box_uids)
