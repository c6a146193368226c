"""kit-judge's main: the session from the command line to the exit status, and the cleanup
that runs once, whatever stopped it."""

from __future__ import annotations

import datetime
import os
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple

from . import stops
from .errors import Interrupted, KitFailure, UsageError, warn
from .environment import forget_loader_variables
from .numbers import counted
from .options import parse_options
from .terminal import shown

# The session's own modules are imported once the options are read, where they are used:
# --help, and a bad option, load none of them.
if TYPE_CHECKING:
    from .backend import JudgeBackend
    from .box_users import BoxUsers
    from .cgroups import Cgroups
    from .cluster import ClusterJudge
    from .input_validators import InputValidation
    from .judging_processes import JudgingProcesses
    from .layouts import Test
    from .limits import SessionLimits
    from .options import Options
    from .problem import Problem
    from .processes import Guardian, Processes
    from .scoring import Grading
    from .sandbox import Sandbox
    from .session import Session
    from .solutions import Solution

STOPPED = 130


def main(argv: List[str], bin_dir: str) -> int:
    """Judges as ARGV says with the kit's programs in BIN_DIR; the exit status."""
    forget_loader_variables()
    if argv[:1] == ["worker"]:
        from .worker import worker_main
        return worker_main(argv[1:], bin_dir)
    if argv[:1] == ["scheduler"]:
        from .scheduler import scheduler_main
        return scheduler_main(argv[1:])
    if argv[:1] == ["cluster-certs"]:
        from .certs import certs_main
        return certs_main(argv[1:])
    tool = Tool(bin_dir)
    try:
        status = tool.judged(argv)
    except BrokenPipeError:  # The table's reader is gone: a stop, as by SIGPIPE.
        quiet_output()
        status = STOPPED
    except (UsageError, KitFailure, OSError) as error:
        warn(str(error))
        status = 2
    except Interrupted:
        status = STOPPED
    except Exception as error:  # Not a disagreement (1): a fault of this tool's own.
        internal_error(error)
        status = 2
    try:
        if not tool.clean_up(status):
            status = 2
    except Exception as error:
        internal_error(error)
        status = 2
    stops.ignore()
    return STOPPED if stops.requested is not None else status


def quiet_output() -> None:
    """Once the reader of the table is gone: what is left of it goes nowhere, so that the
    cleanup and the tool's exit can go on."""
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.close(null)


def internal_error(error: Exception) -> None:
    """One line naming ERROR and the file that keeps its traceback."""
    import tempfile
    import traceback
    text = traceback.format_exc()
    try:
        descriptor, path = tempfile.mkstemp(prefix="kit-judge-traceback-", suffix=".txt")
        with os.fdopen(descriptor, "w") as file:
            file.write(text)
        where = f"traceback in {path}"
    except OSError as failure:
        where = f"its traceback could not be saved: {failure}"
    warn(f"internal error: {type(error).__name__}: {shown(str(error))} ({where})")


ToJudge = Tuple[str, List["Test"], List["Solution"], Optional["Problem"], Optional["Grading"]]


def what_to_judge(options: Options) -> ToJudge:
    """The tests' folder, the tests, the solutions the options name, a package's problem.yaml,
    and how a scoring problem grades the tests chosen."""
    import dataclasses
    from .languages import use_table
    from .layouts import find_tests
    from .package import accepted_solutions, named_solutions, package_solutions
    from .problem import read_problem
    from .solutions import Submissions, find_solutions
    from .testdata import grading_of, read_group_settings
    if options.languages is not None:
        use_table(options.languages)
    if options.package is not None:
        tests_root = os.path.abspath(options.package)
        problem = read_problem(tests_root)
        groups = read_group_settings(tests_root, find_tests(tests_root), problem.format,
                                     problem.scoring, problem.constants)
        tests = groups.tests
        ignored = [f"problem.yaml: {key}" for key in problem.ignored] + list(groups.ignored)
        if ignored:
            warn(f"{tests_root}: not applied by kit-judge: " + ", ".join(ignored))
        solutions = (named_solutions(tests_root, problem.format, list(options.paths),
                                     problem.scoring)
                     if options.paths else package_solutions(tests_root, problem.format,
                                                             problem.scoring))
        timed = options.budget_given or problem.time.limit is not None
        if options.paths and not timed and not any(
                solution.expected == Submissions.ACCEPTED for solution in solutions):
            # The time limit comes from the accepted solutions: they are judged first.
            solutions = accepted_solutions(tests_root, problem.format) + solutions
    else:
        tests_root, problem = os.path.abspath(options.paths[0]), None
        tests = find_tests(tests_root)
        solutions = find_solutions(list(options.paths[1:]))
        groups = None
    chosen = chosen_tests(tests, options.tests)
    grading = grading_of(problem, chosen, groups) if problem and groups else None
    if grading is not None:  # Their folders' rules grade them.
        solutions = [dataclasses.replace(solution, expects=dataclasses.replace(
            solution.expects, grading=grading)) if solution.expects is not None else solution
            for solution in solutions]
    return (tests_root, chosen, chosen_solutions(solutions, options.solutions), problem, grading)


def refuse_programs_outside_the_box(solutions: List[Solution]) -> None:
    """One line on the first of SOLUTIONS whose language's commands name a program the box
    cannot show, before anything runs."""
    from .solutions import outside_the_box
    for solution in solutions:
        reason = outside_the_box(solution.language) if solution.language else ""
        if reason:
            raise UsageError(f"{solution.path}: {reason}")


def chosen_solutions(solutions: List[Solution], patterns: Tuple[str, ...]) -> List[Solution]:
    """The SOLUTIONS that --solutions' PATTERNS choose (all without any): by their names as the
    table shows them, or their file names."""
    import fnmatch
    if not patterns:
        return solutions
    chosen = [solution for solution in solutions if any(
        fnmatch.fnmatchcase(name, pattern) for pattern in patterns
        for name in (solution.label, os.path.basename(solution.path)))]
    if not chosen:
        raise UsageError(f"--solutions {shown(' '.join(patterns))}: none of the "
                         f"{counted(len(solutions), 'solution')} matches (" +
                         ", ".join(shown(solution.label) for solution in solutions[:8]) +
                         (", ..." if len(solutions) > 8 else "") + ")")
    return chosen


def chosen_tests(tests: List[Test], patterns: Tuple[str, ...]) -> List[Test]:
    """The TESTS that --tests' PATTERNS choose (all without any), by name or number, numbered
    again from 1 in their order, as the kit numbers the lines of a totals file."""
    import dataclasses
    import fnmatch
    if not patterns:
        return tests
    chosen = [test for test in tests if any(
        fnmatch.fnmatchcase(name, pattern) for pattern in patterns
        for name in (test.name, str(test.number)))]
    if not chosen:
        raise UsageError(f"--tests {shown(' '.join(patterns))}: none of the "
                         f"{counted(len(tests), 'test')} matches")
    return [dataclasses.replace(test, number=number) for number, test in enumerate(chosen, 1)]


class Tool:
    """One session of the tool, and what it leaves to clean up."""

    def __init__(self, bin_dir: str) -> None:
        self.bin_dir = bin_dir
        self.options: Optional[Options] = None
        self.workdir: Optional[str] = None
        self.run_base: Optional[str] = None
        self.session: Optional[Session] = None
        self.cluster: "Optional[ClusterJudge]" = None
        self.helpers: "Optional[JudgingProcesses]" = None
        self.sandbox: Optional[Sandbox] = None
        self.users: Optional[BoxUsers] = None
        self.guardian: Optional[Guardian] = None
        self.processes: Optional[Processes] = None
        self.cgroups: Optional[Cgroups] = None
        self.started = datetime.datetime.now(datetime.timezone.utc)
        self.limits: Dict[str, object] = {}

    def judged(self, argv: List[str]) -> int:
        self.options = options = parse_options(argv)
        import tempfile
        from .box_users import box_users
        from .box_view import view_parent
        from .cgroups import Cgroups
        from .cleanup import remove_stale_folders, temporary_folder
        from .input_validators import find_input_validators
        from .kit_files import kit_programs
        from .limits import session_limits
        from .package import agreement
        from .processes import Guardian, Processes
        from .result_paths import check_result_file, make_work_folder
        from .runs import Judge
        from .sandbox import Sandbox, passed_on
        from .session import Session
        from .session_record import limits_record
        from .tallies import Tallies
        from .verdicts import Verdict
        from .worklock import lock_work_folder
        programs, kit_exec = kit_programs(self.bin_dir)
        tests_root, tests, solutions, problem, grading = what_to_judge(options)
        if options.sandbox and options.cluster is None:
            refuse_programs_outside_the_box(solutions + (
                [problem.validator] if problem is not None and problem.validator else []))
        for option, path in (("--json", options.json), ("--csv", options.csv),
                             ("--html", options.html)):
            if path is not None:
                check_result_file(option, path)
        stops.check()
        validators = find_input_validators(tests_root) if problem is not None else []
        # On a cluster, only the package's input validators run here, before anything is sent.
        boxes_here = options.cluster is None or bool(
            validators and not options.skip_input_validation)
        if options.sandbox and boxes_here:
            # A run of an interactive problem is two boxes at once: the run's and its
            # interactor's, each a user of its own.
            interactive = options.cluster is None and (options.interactor is not None or (
                problem is not None and problem.interactive))
            self.users = box_users(options.box_uids, options.jobs * (2 if interactive else 1))
        # First, while this is the session's only process: a group of cgroup v2 passes its
        # controllers on only once all its processes are in leaves.
        cgroups = self.cgroups = Cgroups() if boxes_here else None
        # The guardian holds the box users' locks until every box is gone.
        guardian = self.guardian = Guardian(self.users.locks if self.users is not None else ())
        remove_stale_folders()
        # The box's views, where box users reach them: swept above when that is the same folder.
        if self.users is not None and view_parent() != tempfile.gettempdir():
            remove_stale_folders(view_parent())
        if options.workdir:
            workdir = make_work_folder(options.workdir)
            lock_work_folder(workdir)
        else:
            workdir = temporary_folder("")
        self.workdir = workdir
        # Run folders live apart from the work folder: nothing of the session is at ../ of one.
        self.run_base = temporary_folder("runs-")
        judge: JudgeBackend
        limits = session_limits(options, problem.memory_mib if problem else None,
                                problem.output_mib if problem else None)
        processes = self.processes = Processes(guardian)
        jobs = options.jobs
        self.limits = limits_record(limits.run, options.checker_time, options.build_time)
        if options.cluster is not None:
            judge = self.cluster = cluster_judge(options.cluster, options, tests, processes,
                                                 limits)
            # The session's threads wait for room in the cluster's window of runs in flight.
            from .cluster import MOST_IN_FLIGHT
            jobs = max(jobs, MOST_IN_FLIGHT)
        else:
            self.sandbox = Sandbox(kit_exec, programs["Tiklim"], self.run_base, options.sandbox,
                                   passed_on(list(options.env)), self.users, cgroups)
            stops.check()
            local = Judge(programs, kit_exec, self.sandbox, self.run_base, processes, limits,
                          options.score)
            stops.check()
            # A judging process a slot, for as many slots as can be busy at once.
            from .judging_processes import JudgingProcesses
            judge = self.helpers = JudgingProcesses(
                local, min(jobs, len(tests) * len(solutions)))
        stops.check()
        validation = None
        if validators:
            validation = self.input_validation(options, validators, programs["Tiklim"], kit_exec,
                                               processes, limits, workdir)
        self.session = Session(options, tests, tests_root, solutions, judge,
                               Tallies(programs, processes), workdir, jobs, problem, validation,
                               grading)
        self.session.run()
        entries = self.session.entries
        unjudged = sum(result.verdict == Verdict.JUDGING_ERROR
                       for entry in entries for result in entry.results)
        if unjudged:
            warn(f"{counted(unjudged, 'run')} could not be judged (judging error in the table)")
            return 2
        return 1 if any(agreement(entry) is False for entry in entries) else 0

    def input_validation(self, options: Options, validators: List[Solution], tiklim: str,
                         kit_exec: str, processes: Processes, limits: SessionLimits,
                         workdir: str) -> Optional["InputValidation"]:
        """What runs the package's input VALIDATORS, in the box here (on a cluster too, as the
        box users of -j slots when root); None with --skip-input-validation, which is said."""
        from .builds import Builder
        from .input_validators import InputValidation
        from .sandbox import Sandbox, passed_on
        if options.skip_input_validation:
            print(f"Input validation: skipped (--skip-input-validation), "
                  f"{counted(len(validators), 'input validator')} not run")
            return None
        assert self.run_base is not None
        if self.sandbox is None:
            self.sandbox = Sandbox(kit_exec, tiklim, self.run_base, options.sandbox,
                                   passed_on(list(options.env)), self.users, self.cgroups)
        return InputValidation(validators, os.path.join(workdir, "input-validators"),
                               Builder(self.sandbox, processes, limits.build, self.run_base),
                               self.sandbox, processes, limits.checker, options.jobs)

    def clean_up(self, status: int) -> bool:
        """After the session, judged whole or not: the rows of a stopped one, the --json file,
        the results page, and the temporary folders; False when a results file could not be
        written."""
        options, session = self.options, self.session
        if stops.requested == stops.BROKEN_PIPE:
            quiet_output()
        if session is not None and (status in (2, STOPPED) or stops.requested is not None):
            leave_what_was_judged(session)
        from .cleanup import remove_tree
        written = True
        if session is not None and options is not None:
            written = self.write_records(session, options, status)
        if session is not None and options is not None and (
                status != 2 or any(entry.results for entry in session.entries)):
            written = write_reports(session, options) and written
        if self.helpers is not None:
            self.helpers.close()
        if self.cluster is not None:
            self.cluster.close()
        if self.run_base:
            remove_tree(self.run_base)
        if self.sandbox is not None:
            self.sandbox.close()
        if self.cgroups is not None:
            self.cgroups.remove()
        if self.users is not None:
            self.users.close()
        if self.workdir and not (options and options.workdir):
            remove_tree(self.workdir)
        if self.guardian is not None:
            self.guardian.finish(all_ended=self.all_ended(status))
        return written

    def all_ended(self, status: int) -> bool:
        """Whether the tool saw everything it started end with all of its own: a session
        judged whole, every process of which was one of the kit's programs (which start none)
        or ran in the box, whose processes end with its first, in a control group of its own
        removed once empty."""
        sandbox = self.sandbox
        return (status in (0, 1) and stops.requested is None and sandbox is not None and
                sandbox.bwrap is not None and sandbox.cgroups.version != 0 and
                self.processes is not None and not self.processes.running)


    def write_records(self, session: Session, options: Options, status: int) -> bool:
        """The --json file and the session records (in a kept work folder, and beside --json);
        False when the --json file or its record could not be written."""
        from . import report
        from .session_record import RECORD_NAME, record_beside, session_record, write_record
        state = ("stopped" if status == STOPPED or stops.requested is not None else
                 "failed" if status == 2 else "whole")
        record = session_record(state, self.started, self.about(session, options),
                                session.entries, session.tests, options.score,
                                session.grading)
        if options.workdir:
            try:
                write_record(os.path.join(session.workdir, RECORD_NAME), record)
            except OSError as error:
                warn(f"the session record: {error.strerror or error}")
        written = True
        if options.json is not None:
            try:
                report.write_all(options.json, session.entries, session.grading)
                write_record(record_beside(options.json), record)
            except OSError as error:
                warn(f"--json {shown(options.json)}: {error.strerror or error}")
                written = False
        if options.csv is not None:
            try:
                report.write_all_csv(options.csv, session.entries, session.grading)
            except OSError as error:
                warn(f"--csv {shown(options.csv)}: {error.strerror or error}")
                written = False
        return written

    def about(self, session: Session, options: Options) -> Dict[str, object]:
        """The session's settings, for its record."""
        setup = session.checker
        checker = shown(setup.program or "Vercomp")
        if not setup.program and setup.token_tests:
            checker += (", and kit-judge's token checker for the answers Vercomp cannot read or "
                        "the flags it cannot apply")
        return {"tests_root": shown(session.tests_root), "package": options.package is not None,
                "package_format": session.problem and session.problem.described(),
                "budget_ticks": session.budget_ticks,
                "budget": session.budget_note or options.budget.text,
                "limits": self.limits, "memory_limited_by": (
                    session.judge.memory_limited_by or "on each worker: see each run's"),
                "sandbox": session.judge.sandboxed, "checker": checker,
                "jobs": session.parallel if self.cluster is None else self.cluster.most_slots,
                "cluster": options.cluster}


def cluster_judge(address: str, options: Options, tests: List[Test], processes: Processes,
                  limits: SessionLimits) -> "ClusterJudge":
    """The judge of --cluster ADDRESS, connected: as many runs in flight as the cluster has
    slots, twice, so that each slot has its next run at hand (or -j, if more), as workers join
    and leave."""
    from .cluster import ClusterJudge, connect, worker_settings
    client = connect(address, options.cluster_tls, options.insecure)
    judge = ClusterJudge(worker_settings(options, limits), tests, client, processes)
    judge.in_flight_at_least = options.jobs
    judge.watch()
    return judge


def write_reports(session: Session, options: Options) -> bool:
    """The results page in a kept work folder, and where --html says; named. False when a page
    could not be written."""
    if options.workdir:
        try:
            session.write_report(os.path.join(session.workdir, "report.html"), links=True)
            print(f"Results page: {shown(os.path.join(session.workdir, 'report.html'))}")
        except OSError as error:
            warn(f"the results page: {error.strerror or error}")
            return False
    if options.html is None:
        return True
    try:
        session.write_report(options.html, links=bool(options.workdir))
        print(f"Results page: {shown(options.html)}")
    except OSError as error:
        warn(f"--html {shown(options.html)}: {error.strerror or error}")
        return False
    return True


def leave_what_was_judged(session: Session) -> None:
    """After a stop: the runs still going are ended, and the rows tallied so far are printed
    with their totals, summary and results files."""
    session.judge.stop()
    session.pool.join()
    try:
        session.printer.show(final=True)
        if stops.requested is not None or any(entry.results for entry in session.entries):
            session.printer.print_summary(stopped=True)
    except (KitFailure, OSError) as error:
        warn(str(error))
