"""The session's table on standard output: each solution's block in the solutions' order (its
header, its rows as they are tallied, its footer with the total), and the progress line on a
terminal while the runs go on."""

import os
import shutil
import sys
import tempfile
import threading
from typing import Callable, Dict, List, Optional

from . import report
from .backend import JudgeBackend
from .builds import BUILD_FAILED
from .cgroups import RLIMIT
from .layouts import Test
from .numbers import TICK_MS, counted, ranges_of
from .options import Options
from .package import agreement, graded
from .progress import Progress
from .runs import Result
from .scoring import Grading, Whole, out_of_bounds, shown_score
from .entries import Entry
from .tallies import Tallies, TallyState
from .terminal import shown
from .verdicts import Verdict

BUILD_TAIL_LINES = 12  # Of a failed build's log, printed when the work folder is not kept.
SHOWN_RANGES = 8  # Of a solution's tests not accepted with one verdict, in the summary.
SHORT_VERDICTS = {Verdict.WRONG_ANSWER: "WA", Verdict.BAD_OUTPUT: "BO", Verdict.TIME_LIMIT: "TL",
                  Verdict.RUNTIME_ERROR: "RE", Verdict.FAILED_TO_START: "FS",
                  Verdict.CHECKER_ERROR: "CE", Verdict.MEMORY_LIMIT: "ML",
                  Verdict.OUTPUT_LIMIT: "OL", Verdict.JUDGING_ERROR: "JE"}


class TablePrinter:
    """Prints what the session has tallied: SOLUTIONS' results, read under each one's tally
    lock (STATE_OF), as far as PLANNED says each is judged."""

    def __init__(self, options: Options, tests: List[Test], tests_root: str,
                 entries: List[Entry], judge: JudgeBackend, tallies: Tallies,
                 state_of: Callable[[Entry], TallyState],
                 planned: Callable[[Entry], int], jobs: int,
                 grading: Optional[Grading] = None) -> None:
        self.options = options
        self.tests = tests
        self.tests_root = tests_root
        self.entries = entries
        self.judge = judge
        self.tallies = tallies
        self.state_of = state_of
        self.planned = planned
        self.progress = Progress()
        self.lock = threading.Lock()  # Of the counts of runs.
        self.finished_runs = 0
        self.skipped_runs = 0
        self.printing = 0  # The solution whose block is being printed.
        self.printed: Dict[str, int] = {}  # Rows printed, by solution label.
        self.jobs = jobs  # Runs at a time, for the estimate of the time left.
        self.quiet = options.quiet  # The closing summary only.
        self.grading = grading  # A scoring problem's: the groups' scores and the whole's.

    def start(self) -> None:
        """The runs begin: the progress line's clock starts."""
        self.progress.restart()

    def run_done(self, skipped: bool = False) -> None:
        """A run judged, or skipped, for the progress line."""
        with self.lock:
            if skipped:
                self.skipped_runs += 1
            else:
                self.finished_runs += 1

    def show(self, final: bool = False) -> None:
        """What has been tallied since, and the progress line; with FINAL, every block
        started, with its footer, and no progress line."""
        while self.printing < len(self.entries):
            entry = self.entries[self.printing]
            printed = self.printed.get(entry.solution.label, 0)
            with self.state_of(entry).lock:
                results = entry.results[printed:]
                complete = self.state_of(entry).tallied == self.planned(entry)
            if not results and not complete and not final:
                break
            if final and not results and printed == 0 and not complete:
                self.printing += 1  # Never reached before a stop.
                continue
            self.progress.clear()
            if printed == 0 and not self.quiet:
                self.print_header(entry)
            for result in results if not self.quiet else []:
                print(report.table_row(result))
            self.printed[entry.solution.label] = printed + len(results)
            if not complete and not final:
                break
            self.print_footer(entry, complete)
            self.printing += 1
        if final:
            self.progress.clear()
        else:
            with self.lock:
                done, skipped = self.finished_runs, self.skipped_runs
            self.progress.show(done, len(self.entries) * len(self.tests) - skipped,
                               self.seconds_left())
        sys.stdout.flush()

    def say(self, line: str) -> None:
        """LINE on standard output, the progress line cleared first, to be drawn again below."""
        self.progress.clear()
        print(line)
        sys.stdout.flush()

    def seconds_left(self) -> Optional[float]:
        """The time the runs left will take, solution by solution: each one's runs left at the
        mean wall time of its runs so far (of all the runs so far, for one not started), as
        many at a time as the judge runs at once (-j's, or a cluster's slots); None before any
        run."""
        times: Dict[str, List[float]] = {}
        left: Dict[str, int] = {}
        for entry in self.entries:
            with self.state_of(entry).lock:
                judged = entry.results + list(self.state_of(entry).done.values())
                left[entry.solution.label] = max(0, self.planned(entry) - len(judged))
            times[entry.solution.label] = [wall_seconds(result) for result in judged]
        every = [time for spent in times.values() for time in spent]
        if not every:
            return None
        overall = sum(every) / len(every)
        return sum(count * (sum(times[label]) / len(times[label]) if times[label] else overall)
                   for label, count in left.items()) / (self.judge.runs_at_once or self.jobs)

    def print_summary(self, stopped: bool) -> None:
        """The closing lines: each solution's points and what it failed (with a package, what
        it was expected to get, what it got, and whether that agrees); after a stop, how far
        the session got (stopped_line)."""
        self.progress.clear()
        width = min(30, max(len(shown(entry.solution.label)) for entry in self.entries))
        print("Summary:")
        for entry in self.entries:
            line = summary_line(entry, self.tests, self.options.score)
            whole = graded(self.grading, entry.results) if self.grading else None
            if whole is not None:
                line += f"; {score_text(whole)}"
            print(f"  {shown(entry.solution.label):<{width}}  {line}")
        if stopped:
            print(self.stopped_line())
        sys.stdout.flush()

    def stopped_line(self) -> str:
        """How far a stopped session got: its runs judged, the solutions it stopped part-way
        (its build or runs begun, some of its tests not judged) and those it never began."""
        judged = sum(len(entry.results) for entry in self.entries)
        planned = sum(self.planned(entry) for entry in self.entries)
        cut, unstarted = [], []
        for entry in self.entries:
            with self.state_of(entry).lock:
                started, done = entry.started, len(entry.results)
            if not started:
                unstarted.append(shown(entry.solution.label))
            elif done < self.planned(entry):
                cut.append(f"{shown(entry.solution.label)} ({done} of "
                           f"{counted(self.planned(entry), 'test')} judged)")
        return (f"Stopped after {counted(judged, 'run')} of {planned}" +
                (f"; stopped part-way: {', '.join(cut)}" if cut else "") +
                (f"; not started: {', '.join(unstarted)}" if unstarted else ""))

    def print_header(self, entry: Entry) -> None:
        print(f"Judging {shown(entry.solution.path)}")
        if not self.judge.sandboxed:
            print("WARNING: no sandbox (--no-sandbox): this solution ran as you, with your rights")
        if self.judge.memory_limited_by == RLIMIT:
            print("WARNING: no memory cgroup: memory limited per process (RLIMIT_AS); a run out "
                  "of memory reads as a runtime error")
        print(f"on {counted(len(self.tests), 'test')} in {shown(self.tests_root)}, "
              f"{entry.budget.text} "
              f"and {counted(self.options.score, 'point')} each")
        if entry.build_failed:
            log = os.path.join(entry.work_folder, "build.txt")
            if not self.options.workdir:  # The temporary work folder goes at the end.
                log = kept_copy(log)
                print(build_tail(entry.work_folder), end="")
            print(f"The build failed: {build_reason(entry.work_folder)}; its log: "
                  f"{shown(log)}")
        print()
        print(report.table_heading())

    def print_footer(self, entry: Entry, complete: bool) -> None:
        score, ticks = self.tallies.summarize(entry)
        report.write_results(entry, self.grading)
        if self.quiet:
            return
        print()
        judged = ""
        if not complete:
            judged = f", {len(entry.results)} of {counted(len(self.tests), 'test')} judged"
        elif entry.stop_at is not None and entry.stop_at < len(self.tests):
            judged = (f", stopped at its first test not accepted ({entry.stop_at} of "
                      f"{counted(len(self.tests), 'test')} judged; --all-tests judges them all)")
        # A temporary work folder is gone at the end: its files are named only when kept.
        kept = ""
        if self.options.workdir:
            kept = f" (summary file {shown(os.path.join(entry.work_folder, 'summary.txt'))})"
        print(f"Total: {score} of {counted(self.options.score * len(self.tests), 'point')}, "
              f"{counted(ticks, 'tick')}"
              f"{judged}{kept}")
        for line in self.judge.footer_lines(entry.solution):
            print(line)
        if self.grading is not None:
            for line in score_lines(self.grading, entry.results):
                print(line)
        agrees = agreement(entry)
        expected = entry.solution.expected
        if agrees is not None and complete and expected is not None:
            print(f"Expected {expected.value}: " + ("agrees" if agrees else "DISAGREES"))
        print()


def score_text(whole: Whole) -> str:
    """The whole's score and verdict: "score 40 of 100, AC"."""
    of = f" of {shown_score(whole.full_score)}" if whole.full_score is not None else ""
    return f"score {shown_score(whole.score)}{of}, {whole.verdict}"


def score_lines(grading: Grading, results: List[Result]) -> List[str]:
    """A scoring problem's lines of a solution's footer: each group's verdict and score, with
    the tests it counted, then the whole's; a score out of its bounds is said."""
    whole = graded(grading, results)
    if whole is None:
        return []
    lines = []
    for group in whole.root.every_group():
        of = f" of {shown_score(group.max_score)}" if group.max_score is not None else ""
        tests = f", tests {numbers_text(list(group.counted))}" if group.counted else ""
        lines.append(f"Group {shown(group.name)}: {group.verdict}, score "
                     f"{shown_score(group.score)}{of}{tests}")
    lines += [f"Out of bounds: {shown(line)}" for line in out_of_bounds(grading, whole)]
    return lines + [f"Score: {score_text(whole)[len('score '):]}"]


def wall_seconds(result: Result) -> float:
    return (result.wall_ms if result.wall_ms is not None else result.ticks * TICK_MS) / 1000


def summary_line(entry: Entry, tests: List[Test], score: int) -> str:
    """SOLUTION's line of the closing summary."""
    points = sum(result.score for result in entry.results)
    line = f"{points} of {counted(score * len(tests), 'point')}"
    if len(entry.results) < len(tests) and entry.stop_at is None:
        line += f", {len(entry.results)} of {counted(len(tests), 'test')} judged"
    failed: Dict[str, List[int]] = {}
    for result in entry.results:
        if result.verdict is not None and result.verdict != Verdict.ACCEPTED:
            failed.setdefault(short_verdict(result.verdict), []).append(result.test.number)
    if entry.solution.expected is not None:
        first = next((result for result in entry.results
                      if result.verdict != Verdict.ACCEPTED), None)
        got = "accepted" if first is None or first.verdict is None else \
            f"{first.verdict.value} on test {first.test.number}"
        agrees = agreement(entry)
        said = "" if agrees is None or not entry.results else \
            ", as expected" if agrees else ", NOT AS EXPECTED"
        return f"{line}; expected {entry.solution.expected.value}, got {got}{said}"
    return line + "".join(f"; {verdict} on {numbers_text(numbers)}"
                          for verdict, numbers in failed.items())


def short_verdict(verdict: Verdict) -> str:
    return SHORT_VERDICTS.get(verdict, verdict.value)


def numbers_text(numbers: List[int]) -> str:
    """Test numbers in order, runs of them as ranges, the first SHOWN_RANGES of them."""
    ranges = ranges_of(numbers)
    text = ", ".join(f"{first}-{last}" if last > first else str(first)
                     for first, last in ranges[:SHOWN_RANGES])
    return text + (f" and more ({len(numbers)} tests)" if len(ranges) > SHOWN_RANGES else "")


def build_reason(folder: str) -> str:
    """Why the build in FOLDER failed, as the builder wrote it at the end of its log."""
    with open(os.path.join(folder, "build.txt"), "rb") as file:
        lines = file.read().decode(errors="replace").splitlines()
    said = [line[len(BUILD_FAILED):] for line in lines if line.startswith(BUILD_FAILED)]
    return shown(said[-1]) if said else "see its log"


def kept_copy(log: str) -> str:
    """A copy of a build's LOG that outlives the temporary work folder, as a traceback does;
    where it is, or LOG itself when no copy can be made."""
    try:
        descriptor, path = tempfile.mkstemp(prefix="kit-judge-build-", suffix=".txt")
        with os.fdopen(descriptor, "wb") as copy, open(log, "rb") as original:
            shutil.copyfileobj(original, copy)
    except OSError:
        return log
    return path


def build_tail(folder: str) -> str:
    """The last lines of the build's log in FOLDER, indented."""
    with open(os.path.join(folder, "build.txt"), "rb") as file:
        lines = file.read().decode(errors="replace").splitlines()[-BUILD_TAIL_LINES:]
    return ("".join(f"    {shown(line)}\n" for line in lines) or
            "    (the build printed nothing)\n")
