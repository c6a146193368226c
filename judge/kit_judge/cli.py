"""kit-judge's main: the session from the command line to the exit status."""

import argparse
import os
import signal
import tempfile
import traceback
from typing import List, NoReturn, Optional

from . import report
from .cleanup import remove_tree
from .errors import Interrupted, KitFailure, UsageError, warn
from .kit_files import kit_programs
from .layouts import find_tests
from .limits import memory_limit, output_limit
from .options import parse_options
from .package import agreement, package_solutions
from .problem import Problem, read_problem
from .runs import Judge
from .sandbox import Sandbox
from .session import Session
from .solutions import find_solutions


def on_signal(number: int, _: object) -> NoReturn:
    raise Interrupted(number)


def main(argv: List[str], bin_dir: str) -> int:
    """Judges as ARGV says with the kit's programs in BIN_DIR; the exit status."""
    options: Optional[argparse.Namespace] = None
    workdir = run_base = None
    sandbox: Optional[Sandbox] = None
    session: Optional[Session] = None
    status = 0
    try:
        options = parse_options(argv)
        programs, kit_exec = kit_programs(bin_dir)
        problem: Optional[Problem] = None
        if options.package is not None:
            tests_root = os.path.abspath(options.package)
            problem = read_problem(tests_root)
            solutions = package_solutions(tests_root)
            tests = find_tests(tests_root)
        else:
            tests_root = os.path.abspath(options.paths[0])
            tests = find_tests(tests_root)
            solutions = find_solutions(options.paths[1:])
        for handled in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(handled, on_signal)
        if options.workdir:
            workdir = os.path.abspath(options.workdir)
            os.makedirs(workdir, exist_ok=True)
        else:
            workdir = tempfile.mkdtemp(prefix="kit-judge-")
        # Run folders live apart from the work folder: nothing of the session is at ../ of one.
        run_base = tempfile.mkdtemp(prefix="kit-judge-runs-")
        sandbox = Sandbox(kit_exec, programs["Tiklim"], run_base, options.sandbox,
                          options.env)
        judge = Judge(options, programs, kit_exec, sandbox, run_base,
                      memory_limit(options, problem.memory_mib if problem else None),
                      output_limit(options, problem.output_mib if problem else None))
        session = Session(options, tests, tests_root, solutions, judge, workdir, problem)
        session.run()
        if any(agreement(solution) is False for solution in solutions):
            status = 1
    except (UsageError, KitFailure) as error:
        warn(str(error))
        status = 2
    except (Interrupted, KeyboardInterrupt):
        status = 130
    except OSError as error:
        warn(str(error))
        status = 2
    except Exception:  # Not a disagreement (1): a fault of this tool's own.
        traceback.print_exc()
        status = 2
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if session is not None and status in (2, 130):
            leave_what_was_judged(session)
        if session is not None and options is not None and options.json is not None:
            report.write_all(options.json, session.solutions)
        if session is not None and options is not None and (
                status != 2 or any(solution.results for solution in session.solutions)):
            write_reports(session, options)
        if run_base:
            remove_tree(run_base)
        if sandbox is not None:
            sandbox.close()
        if workdir and not (options and options.workdir):
            remove_tree(workdir)
    return status


def write_reports(session: Session, options: argparse.Namespace) -> None:
    """The results page in the work folder, and where --html says; named when it stays."""
    try:
        session.write_report(os.path.join(session.workdir, "report.html"), links=True)
        if options.workdir:
            print(f"Results page: {os.path.join(session.workdir, 'report.html')}")
        if options.html is not None:
            session.write_report(options.html, links=bool(options.workdir))
            print(f"Results page: {options.html}")
    except OSError as error:
        warn(f"the results page: {error}")


def leave_what_was_judged(session: Session) -> None:
    """After a stop: the runs still going are ended, and the rows tallied so far are printed
    with their totals, summary and results files."""
    session.judge.stop()
    for worker in session.workers:
        worker.join()
    try:
        session.show(final=True)
    except (KitFailure, OSError) as error:
        warn(str(error))
