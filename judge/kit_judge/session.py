"""The session: every solution over every test, -j runs at a time, each solution's lines
tallied in test order and its table printed as its rows come."""

import argparse
import heapq
import os
import sys
import threading
from typing import Any, Callable, List, Optional, Tuple

from . import report
from .cleanup import remove_tree
from .layouts import Test
from .package import agreement
from .runs import Judge
from .solutions import Solution

Job = Tuple[Callable[..., None], Tuple[Any, ...]]
Queued = Tuple[Tuple[int, int, int], Job]  # Its place in the queue, unique, and the job.


class Session:
    def __init__(self, options: argparse.Namespace, tests: List[Test], tests_root: str,
                 solutions: List[Solution], judge: Judge, workdir: str) -> None:
        self.options = options
        self.tests = tests
        self.tests_root = tests_root
        self.solutions = solutions
        self.judge = judge
        self.workdir = workdir
        self.changed = threading.Condition()
        self.failure: Optional[BaseException] = None
        self.finished_runs = 0
        self.progress_shown = False
        self.printing = 0  # The solution whose block is being printed.
        self.terminal = sys.stderr.isatty()
        self.workers: List[threading.Thread] = []
        self.jobs: List[Queued] = []  # A heap.
        self.busy = 0  # Jobs running.

    def prepare(self) -> None:
        for solution in self.solutions:
            solution.session = os.path.join(self.workdir, solution.label + ".session")
            if os.path.lexists(solution.session):
                remove_tree(solution.session)
            os.makedirs(os.path.join(solution.session, "runs"))
            os.symlink(self.judge.kit_exec, os.path.join(solution.session, "kit-exec"))

    def run(self) -> None:
        self.prepare()
        # Builds first, each solution's tests queued as it is built: a slow build holds up only
        # its own solution.
        jobs: List[Queued] = []
        for index, solution in enumerate(self.solutions):
            if solution.is_source():
                jobs.append(((0, index, 0), (self.build_one, (index, solution))))
            else:
                jobs += self.test_jobs(index, solution)
        self.in_parallel(jobs, show=self.show)
        self.show(final=True)

    def test_jobs(self, index: int, solution: Solution) -> List[Queued]:
        """Queued after the builds, in the order their rows are printed."""
        return [((1, index, test.number), (self.judge_one, (solution, test)))
                for test in self.tests]

    def build_one(self, index: int, solution: Solution) -> None:
        self.judge.build(solution)
        with self.changed:
            for queued in self.test_jobs(index, solution):
                heapq.heappush(self.jobs, queued)
            self.changed.notify_all()

    def in_parallel(self, jobs: List[Queued],
                    show: Optional[Callable[[], None]] = None) -> None:
        """Runs JOBS, and those they queue, on -j threads in their order; a failure or a stop
        ends them all."""
        self.jobs = jobs
        heapq.heapify(self.jobs)
        self.busy = 0
        self.workers = workers = [threading.Thread(target=self.worker, daemon=True)
                                  for _ in range(self.options.jobs)]
        for worker in workers:
            worker.start()
        with self.changed:
            while any(worker.is_alive() for worker in workers):
                if show:
                    show()
                self.changed.wait(0.2)
        if show:
            show()
        if self.failure is not None:
            raise self.failure

    def worker(self) -> None:
        while True:
            with self.changed:
                # A build still going may queue more.
                while not self.jobs and self.busy and self.failure is None:
                    self.changed.wait()
                if not self.jobs or self.failure is not None:
                    self.changed.notify_all()
                    return
                _, (function, arguments) = heapq.heappop(self.jobs)
                self.busy += 1
            try:
                function(*arguments)
            except Exception as failure:  # Ends the session, whatever it is.
                with self.changed:
                    if self.failure is None:
                        self.failure = failure
                    self.busy -= 1
                    self.changed.notify_all()
                self.judge.stop()
                return
            with self.changed:
                self.busy -= 1
                self.changed.notify_all()

    def judge_one(self, solution: Solution, test: Test) -> None:
        result = self.judge.judge(solution, test)
        with solution.lock:
            solution.done[test.number] = result
            while solution.tallied + 1 in solution.done:
                ready = solution.done.pop(solution.tallied + 1)
                self.judge.tally(solution, ready)
                solution.results.append(ready)
                solution.tallied += 1
        with self.changed:
            self.finished_runs += 1

    # Printing: each solution's block in order, its rows as they are tallied.
    def show(self, final: bool = False) -> None:
        while self.printing < len(self.solutions):
            solution = self.solutions[self.printing]
            with solution.lock:
                results = solution.results[solution.printed:]
                complete = solution.tallied == len(self.tests)
            if not results and not complete and not final:
                break
            if final and not results and solution.printed == 0 and not complete:
                self.printing += 1  # Never reached before a stop.
                continue
            self.clear_progress()
            if solution.printed == 0:
                self.print_header(solution)
            for result in results:
                print(report.table_row(result))
            solution.printed += len(results)
            if not complete and not final:
                break
            self.print_footer(solution, complete)
            self.printing += 1
        if final:
            self.clear_progress()
        else:
            self.progress()
        sys.stdout.flush()

    def print_header(self, solution: Solution) -> None:
        seconds = self.options.budget_text
        print(f"Judging {solution.path}")
        if not self.judge.sandbox.bwrap:
            print("WARNING: no sandbox (--no-sandbox): this solution ran as you, with your rights")
        print(f"on {len(self.tests)} tests in {self.tests_root}, {seconds} and "
              f"{self.options.score} points each")
        if solution.build_failed:
            print(f"The build failed: see {os.path.join(solution.session, 'build.txt')}")
        print()
        print(report.table_heading())

    def print_footer(self, solution: Solution, complete: bool) -> None:
        print()
        score, ticks = self.judge.summarize(solution)
        report.write_results(solution)
        judged = "" if complete else f", {len(solution.results)} of {len(self.tests)} tests judged"
        # A temporary work folder is gone at the end: its files are named only when kept.
        kept = ""
        if self.options.workdir:
            kept = f" (summary file {os.path.join(solution.session, 'summary.txt')})"
        print(f"Total: {score} of {self.options.score * len(self.tests)} points, {ticks} ticks"
              f"{judged}{kept}")
        agrees = agreement(solution)
        if agrees is not None and complete:
            print(f"Expected {solution.expected}: " + ("agrees" if agrees else "DISAGREES"))
        print()

    def progress(self) -> None:
        if not self.terminal:
            return
        total = len(self.solutions) * len(self.tests)
        sys.stderr.write(f"\r\x1b[Kjudged {self.finished_runs} of {total} runs")
        sys.stderr.flush()
        self.progress_shown = True

    def clear_progress(self) -> None:
        if self.progress_shown:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.progress_shown = False
