"""The session's thread pool: jobs run on a fixed number of threads in the order of their keys
(a heap), jobs that a running job adds too; the first failure, or a stop asked for, ends them
all. Jobs come in series, each in the order of its keys and made as it is taken, so that the heap
holds one job a series, never a session's every test at once."""

import heapq
import threading
from typing import Any, Callable, Iterable, Iterator, List, Optional, Tuple

from . import stops

Key = Tuple[int, int, int]  # A job's place in the queue, unique: the lowest runs first.
Job = Tuple[Callable[..., None], Tuple[Any, ...]]
Queued = Tuple[Key, Job]
Pending = Tuple[Key, Job, Iterator[Queued]]  # A series' next job, and the rest of it.
TICK_SECONDS = 0.1  # How often the thread that waits calls its tick.


class JobPool:
    def __init__(self, threads: int, stop: Callable[[], None], take_place: Callable[[], None],
                 give_place: Callable[[], None]) -> None:
        self.threads = threads
        self.stop = stop  # Ends what the jobs started, on a failure or a stop.
        # A thread's place in its judge's room, taken before it takes its next job (whether a
        # test is still to be judged is known late) and given back after it.
        self.take_place, self.give_place = take_place, give_place
        self.changed = threading.Condition()
        self.jobs: List[Pending] = []  # A heap.
        self.busy = 0  # Jobs running.
        self.failure: Optional[BaseException] = None
        self.workers: List[threading.Thread] = []

    def add(self, series: Iterable[Queued]) -> None:
        """More jobs, from a running one: a series of them, in the order of their keys."""
        with self.changed:
            self.push(iter(series))
            self.changed.notify_all()

    def push(self, series: Iterator[Queued]) -> None:
        """SERIES' next job in the heap, if it has one left."""
        for key, job in series:
            heapq.heappush(self.jobs, (key, job, series))
            return

    def run(self, jobs: List[Iterable[Queued]], tick: Callable[[], None]) -> None:
        """Runs JOBS, series each in the order of its keys, and those they add, calling TICK
        while they go and once after; raises the first failure of a job, or Interrupted after a
        stop."""
        self.jobs = []
        for series in jobs:
            self.push(iter(series))
        self.busy = 0
        self.workers = workers = [threading.Thread(target=self.work, daemon=True)
                                  for _ in range(self.threads)]
        for worker in workers:
            worker.start()
        with self.changed:
            while any(worker.is_alive() for worker in workers):
                if stops.requested is not None:
                    self.stop()
                tick()
                self.changed.wait(TICK_SECONDS)
        stops.check()
        tick()
        if self.failure is not None:
            raise self.failure

    def join(self) -> None:
        """Waits for the threads, after a stop."""
        for worker in self.workers:
            worker.join()

    def work(self) -> None:
        while True:
            try:
                self.take_place()
            except Exception as failure:  # The judge's, as a job's.
                self.fail(failure)
                return
            with self.changed:
                # A job still going may add more.
                while not self.jobs and self.busy and self.failure is None:
                    self.changed.wait()
                if not self.jobs or self.failure is not None:
                    self.changed.notify_all()
                    self.give_place()
                    return
                _, (function, arguments), rest = heapq.heappop(self.jobs)
                self.push(rest)
                self.busy += 1
            try:
                function(*arguments)
            except Exception as failure:  # Ends the session, whatever it is.
                with self.changed:
                    self.busy -= 1
                self.give_place()
                self.fail(failure)
                return
            self.give_place()
            with self.changed:
                self.busy -= 1
                self.changed.notify_all()

    def fail(self, failure: BaseException) -> None:
        with self.changed:
            if self.failure is None:
                self.failure = failure
            self.changed.notify_all()
        self.stop()
