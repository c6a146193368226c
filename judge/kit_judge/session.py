"""The session: every solution over every test, -j runs at a time (pool.JobPool), each
solution's lines tallied in test order (tallies.Tallies) and its table printed as its rows come
(printer.TablePrinter). With a package, its policy applies (policy): the output validator is
built first, the budget may come from the accepted solutions (judged first), and a solution not
in accepted/ stops at its first test not accepted. Its judge (a backend.JudgeBackend) runs the
builds and runs here (runs.Judge) or has a cluster's workers run them (cluster.ClusterJudge):
the session is the same for both, and tallies the results here."""

import os
from typing import Dict, Iterable, Iterator, List, Optional

from . import stops
from .backend import JudgeBackend
from .cgroups import RLIMIT
from .checkers import CheckerSetup
from .cleanup import remove_tree
from .entries import Entry, RunBudget
from .input_validators import InputValidation
from .layouts import Test
from .numbers import counted
from .options import Options
from .policy import (check_the_checker, checker_setup, judged_at_the_limit, package_budget,
                     say_package_limits, scored_run, scoring_line)
from .pool import JobPool, Queued
from .printer import TablePrinter
from .problem import Problem
from .scoring import Grading
from .solutions import Solution, Submissions
from .tallies import Tallies, TallyState
from .terminal import shown
from .verdicts import Verdict


class Session:
    def __init__(self, options: Options, tests: List[Test], tests_root: str,
                 solutions: List[Solution], judge: JudgeBackend, tallies: Tallies, workdir: str,
                 jobs: int, problem: Optional[Problem] = None,
                 input_validation: Optional[InputValidation] = None,
                 grading: Optional[Grading] = None) -> None:
        self.options = options
        self.tests = tests
        self.tests_root = tests_root
        self.solutions = solutions
        self.judge = judge
        self.tallies = tallies
        self.workdir = workdir
        self.parallel = jobs  # Runs at a time.
        self.checker = CheckerSetup()  # Vercomp, until the session's is chosen.
        self.problem = problem
        self.input_validation = input_validation  # A package's input validators, to run first.
        self.grading = grading  # A scoring problem's.
        # What the session decides for each solution and what its runs come to, changed here
        # only; and where its tally stands.
        budget = RunBudget(options.budget.ticks, options.budget.text)
        self.entries = [Entry(solution, os.path.join(workdir, solution.label + ".session"),
                              budget) for solution in solutions]
        self.states: Dict[str, TallyState] = {solution.label: TallyState()
                                              for solution in solutions}
        self.pool = JobPool(jobs, judge.stop, judge.take_place, judge.give_place)
        self.printer = TablePrinter(options, tests, tests_root, self.entries, judge, tallies,
                                    self.state_of, self.planned, jobs, grading)
        self.budget_note = ""  # How the budget was chosen, when the package's rule chose it.
        self.budget_ticks = options.budget.ticks

    def state_of(self, entry: Entry) -> TallyState:
        return self.states[entry.solution.label]

    def prepare(self) -> None:
        for entry in self.entries:
            if os.path.lexists(entry.work_folder):
                remove_tree(entry.work_folder)
            os.makedirs(os.path.join(entry.work_folder, "runs"))
            self.judge.prepare(entry)

    def run(self) -> None:
        self.prepare()
        self.checker = checker_setup(self.options, self.problem, self.tests, self.judge,
                                     self.workdir)
        self.judge.use_checker(self.checker)
        if self.problem is not None:
            say_package_limits(self.options, self.problem)
        if self.grading is not None:
            print(scoring_line(self.grading))
        if self.input_validation is not None:
            self.input_validation.run(self.tests)
        check_the_checker(self.judge, self.tests[0], self.checker)
        self.printer.start()
        rest = self.entries
        if self.problem is not None and not self.options.budget_given:
            budget = package_budget(self.options, self.problem, self.entries,
                                    self.judge_with, self.printer.say)
            self.budget_ticks, self.budget_note = budget.ticks, budget.note
            rest = [entry for entry in self.entries if entry not in budget.judged]
            for entry in rest:
                entry.budget = budget.of(entry.solution)
        self.judge_all(rest)
        self.printer.show(final=True)
        self.printer.print_summary(stopped=False)

    def judge_with(self, entries: List[Entry], budget: RunBudget) -> None:
        """ENTRIES judged with BUDGET."""
        for entry in entries:
            entry.budget = budget
        self.judge_all(entries)

    def judge_all(self, entries: List[Entry]) -> None:
        """ENTRIES built, then judged: each one's tests are queued as soon as its own build
        is done, so that a slow build holds up only its own solution."""
        jobs: List[Iterable[Queued]] = []
        for entry in entries:
            index = self.entries.index(entry)
            if entry.solution.is_source():
                jobs.append([((0, index, 0), (self.build_one, (index, entry)))])
            else:
                jobs.append(self.test_jobs(index, entry))
        self.pool.run(jobs, tick=self.printer.show)

    def test_jobs(self, index: int, entry: Entry) -> Iterator[Queued]:
        """Queued after the builds, in the order their rows are printed; each made as the one
        before it is taken."""
        return (((1, index, test.number), (self.judge_one, (entry, test)))
                for test in self.tests)

    def build_one(self, index: int, entry: Entry) -> None:
        with self.state_of(entry).lock:
            entry.started = True
        entry.build = self.judge.build(entry)
        self.pool.add(self.test_jobs(index, entry))

    def write_report(self, path: str, links: bool) -> None:
        """The results page at PATH, linking to the work folder's files when LINKS."""
        about = [f"{counted(len(self.tests), 'test')} in {shown(self.tests_root)}, "
                 f"{counted(self.options.score, 'point')} each; budget "
                 f"{self.budget_note or self.options.budget.text}"]
        if stops.requested is not None:
            judged = sum(len(entry.results) for entry in self.entries)
            about.append(f"Stopped after {counted(judged, 'run')} of "
                         f"{sum(self.planned(entry) for entry in self.entries)}: these "
                         "are the results of the runs judged.")
        if self.judge.memory_limited_by is not None:
            about.append(f"Memory limited by {self.judge.memory_limited_by}" +
                         (": per process, a run out of memory reads as a runtime error"
                          if self.judge.memory_limited_by == RLIMIT else ""))
        from .report_html import Page, write_page  # Only for a page that is kept.
        page = Page(self.tests, self.entries, self.budget_ticks, self.options.score, about,
                    os.path.dirname(path) if links else None, self.grading)
        write_page(path, page)

    def stops_early(self, solution: Solution) -> bool:
        """Whether SOLUTION stops at its first test not accepted: one expected not to be
        accepted, in a pass-fail problem (a scoring problem's groups say what they count)."""
        return (solution.expected not in (None, Submissions.ACCEPTED) and
                not self.options.all_tests and self.grading is None)

    def planned(self, entry: Entry) -> int:
        return len(self.tests) if entry.stop_at is None else entry.stop_at

    def judge_one(self, entry: Entry, test: Test) -> None:
        state = self.state_of(entry)
        with state.lock:
            skip = entry.stop_at is not None and test.number > entry.stop_at
            entry.started = entry.started or not skip
        if skip:
            self.printer.run_done(skipped=True)
            return
        result = self.judge.judge(entry, test)
        if self.grading is not None:  # As the validator judged it, before the time limit.
            scored_run(self.grading, entry, result)
        with state.lock:
            if entry.budget.limit_ticks and judged_at_the_limit(entry, result):
                entry.warned = True
            if result.verdict != Verdict.ACCEPTED and self.stops_early(entry.solution):
                entry.stop_at = min(entry.stop_at or test.number, test.number)
            state.done[test.number] = result
            tallies, state.tallying = not state.tallying, True
        if tallies:
            self.tally_ready(entry, state)
        self.printer.run_done()

    def tally_ready(self, entry: Entry, state: TallyState) -> None:
        """ENTRY's runs judged, tallied in test order for as long as the next one is there: by
        one thread at a time, out of the lock, so that the others go on judging meanwhile (a
        tally is a process of the kit's). A run is among those judged until it is tallied."""
        try:
            while True:
                with state.lock:
                    ready = state.done.get(state.tallied + 1)
                    if ready is None or state.tallied >= self.planned(entry):
                        state.tallying = False
                        return
                self.tallies.tally(entry, ready, state)
                with state.lock:
                    del state.done[state.tallied + 1]
                    entry.results.append(ready)
                    state.tallied += 1
        except BaseException:
            with state.lock:
                state.tallying = False
            raise
