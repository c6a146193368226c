# mypy: disallow-untyped-calls=False
# (Dask's client and worker calls carry no type hints.)
"""Judging on Dask's distributed scheduler, the client's side: the session as a local one runs
it, but each build and each run is a task for the cluster's judging workers, and its files
come back here, where they are tallied with this kit's programs as a local run's are. Imported
only for --cluster and by kit-judge worker: a local session never loads Dask."""

import collections
import ipaddress
import logging
import os
import threading
import time
import uuid
import warnings
from typing import TYPE_CHECKING, Counter, Dict, List, Optional, Tuple
from urllib.parse import urlsplit

from .checkers import CheckerSetup
from .cluster_roles import read_certificates, security, try_handshake
from .errors import Interrupted, KitFailure, UsageError, warn
from .layouts import Test
from .limits import SessionLimits
from .options import Options
from .processes import Processes
from .runs import Result, unjudged
from .sandbox import passed_on
from .solutions import Solution
from .entries import Build, Entry
from .verdicts import Verdict
from . import cluster_tasks
from .cluster_tasks import (DATA, SLOT, Outcome, RemoteChecker, RemoteSolution, RemoteTest,
                            WorkerSettings, archive, read_solution)

if TYPE_CHECKING:
    from distributed import Client, Future

# How long a client waits for the scheduler to answer, and for a first judging worker.
CONNECT_SECONDS = 30
FIRST_WORKER_SECONDS = 60
# How often a wait for a run looks whether the session is stopping, and how often the cluster
# is looked at (its workers, its slots, its scheduler).
POLL_SECONDS = 0.5
WATCH_SECONDS = 1.0
# The data of a file (a test's input and answer, a solution, a checker) this large at most goes
# with each task that needs it, rather than from the worker that holds it: no fetch to wait
# for, and none from a worker that stopped answering (given up only after a while: worker).
SENT_WITH_EACH_TASK = 1 << 20
# The session's threads, each with one build or run in flight at most: the runs in flight are
# twice the cluster's slots (which follow the workers as they join and leave), within this.
MOST_IN_FLIGHT = 256
# How long a connection closed to the scheduler may take to show as its loss to the client.
SCHEDULER_LOSS_SECONDS = 5
# Times a run is asked for whose outcome the cluster lost (answered as None), each after a
# pause in which the scheduler settles what it gave up; then it is a judging error.
RUN_ATTEMPTS = 5
LOST_RUN_PAUSE_SECONDS = 1.0


def check_address(address: str, tls_folder: Optional[str], insecure: bool) -> str:
    """ADDRESS if its connection is safe: TLS with certificates, or plain TCP on loopback or
    when the user says so."""
    parts = urlsplit(address if "://" in address else "tcp://" + address)
    if parts.scheme == "tls":
        if tls_folder is None:
            raise UsageError(f"{address}: a tls:// address needs --cluster-tls FOLDER")
        return address
    if parts.scheme != "tcp":
        raise UsageError(f"{address}: not a tcp:// or tls:// address")
    if tls_folder is not None:
        raise UsageError(f"{address}: --cluster-tls needs a tls:// address")
    if not (insecure or is_loopback(parts.hostname or "")):
        raise UsageError(f"{address}: plain tcp:// is unencrypted and open to anyone on the "
                         "network: use tls:// with --cluster-tls, or give --insecure")
    return address


def is_loopback(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def connect(given: str, tls_folder: Optional[str], insecure: bool) -> "Client":
    """A client of the scheduler at --cluster GIVEN, once it has a judging worker."""
    address = check_address(given, tls_folder, insecure)
    certificates = read_certificates(tls_folder, "client") if tls_folder else None
    try:
        try_handshake(address, certificates, CONNECT_SECONDS)
    except (OSError, TimeoutError) as error:
        raise UsageError(f"--cluster {address}: cannot connect: {error}") from None
    except UsageError as error:
        raise UsageError(f"--cluster {error}") from None
    quiet_dask()
    from distributed import Client
    try:
        client = Client(address, security=security(certificates), timeout=CONNECT_SECONDS,
                        set_as_default=False)
    except (OSError, TimeoutError) as error:
        raise UsageError(f"--cluster {address}: cannot connect: {error}") from None
    except ImportError as error:  # How Dask's client tells the scheduler's refusal.
        raise UsageError(f"--cluster {address}: {error}") from None
    try:
        wait_for_judging_worker(client)
        check_versions(client)
    except BaseException:
        client.close()
        raise
    return client


def judging_workers(client: "Client") -> List[str]:
    workers = client.scheduler_info()["workers"]
    return [address for address, worker in workers.items()
            if any(name.startswith(cluster_tasks.SLOT_PREFIX) for name in worker["resources"])]


def quiet_dask() -> None:
    """Dask's logs and warnings left out of the session's output: what matters of them the
    judge says in a line of its own, and a warning of a large test would show its start. The
    same for asyncio's, whose loop here is Dask's: under load it says of a connection's timeout
    that nobody asked for it ("Future exception was never retrieved")."""
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    warnings.filterwarnings("ignore", message="Large object of size")


def check_versions(client: "Client") -> None:
    """Refuses a cluster with a worker of another kit-judge or protocol, telling it too."""
    here = cluster_tasks.worker_versions(None)
    for address, worker in sorted(client.scheduler_info()["workers"].items()):
        if not any(name.startswith(cluster_tasks.SLOT_PREFIX) for name in worker["resources"]):
            continue
        there = worker.get(cluster_tasks.VERSIONS_KEY)
        if there != here:
            client.run(cluster_tasks.client_refused, here, workers=[address],
                       on_error="ignore")
            raise UsageError(f"--cluster: the worker {address} is {cluster_tasks.shown_versions(there)}, this "
                             f"client {cluster_tasks.shown_versions(here)}: nothing judged")


def wait_for_judging_worker(client: "Client") -> None:
    """Waits for a worker with slots: with none, every run would wait for ever."""
    from distributed import TimeoutError as DaskTimeout
    for _ in range(int(FIRST_WORKER_SECONDS / POLL_SECONDS)):
        if judging_workers(client):
            return
        try:
            client.wait_for_workers(len(client.scheduler_info()["workers"]) + 1,
                                    timeout=POLL_SECONDS)
        except DaskTimeout:
            pass
    raise UsageError(f"no judging worker (kit-judge worker) joined the cluster in "
                     f"{FIRST_WORKER_SECONDS} seconds")


def read_file(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def worker_settings(options: Options, limits: SessionLimits) -> WorkerSettings:
    """What the workers need of this session, a new one's."""
    return WorkerSettings(uuid.uuid4().hex, options.score, limits, passed_on(list(options.env)),
                          bool(options.workdir))


def unexpected(task: str, answer: object) -> KitFailure:
    """The failure of a task that answered with what it does not return."""
    return KitFailure(f"the cluster answered the {task} with {type(answer).__name__} "
                      f"{answer!r:.200}")


class ClusterJudge:
    """The judge (a backend.JudgeBackend) whose builds and runs are done by the cluster's
    workers; nothing of them runs here, so there is no sandbox here either."""

    def __init__(self, settings: WorkerSettings, tests: List[Test], client: "Client",
                 processes: Processes) -> None:
        self.settings = settings
        self.processes = processes  # The tallies' here: a stop ends them too.
        self.client = client
        self.session_id = settings.session
        self.lock = threading.Lock()
        self.stopped = False
        self.small: Dict[str, Tuple[bytes, ...]] = {}  # The data sent with each task.
        self.data: Dict[str, "Future"] = {}  # By key, held until the end: the runs need them.
        self.runs: List["Future"] = []  # Going on.
        self.remote: Dict[str, RemoteSolution] = {}  # By label.
        self.submitted = 0
        self.by_worker: Dict[str, Counter[str]] = collections.defaultdict(collections.Counter)
        self.hosts: Dict[str, str] = {}
        self.scheduler_address = str(client.scheduler_info().get("address", ""))
        self.watch_lock = threading.Lock()
        self.watched = 0.0  # When the cluster was last looked at.
        self.present: Dict[str, str] = {}  # The judging workers last seen: their hosts.
        self.slots_present = 0
        self.most_slots = 0  # The most slots seen at once: the session's runs at a time.
        self.in_flight_at_least = 1  # -j's, if more than the slots' twice.
        self.room = threading.Condition(threading.Lock())
        self.places = 0  # The session's jobs under way: builds and runs.
        self.validator: Optional[RemoteSolution] = None  # The package's, built by the workers.
        self.checker = RemoteChecker(CheckerSetup(), None, None)  # Vercomp, until set.
        self.tests = {test.number: RemoteTest(test.number, test.name, self.hold(
            read_file(test.input), read_file(test.answer), name=f"test-{test.number}").key)
            for test in tests}

    @property
    def sandboxed(self) -> bool:
        return True  # A worker does not start without its sandbox.

    @property
    def memory_limited_by(self) -> Optional[str]:
        return None  # Each worker's own.

    @property
    def runs_at_once(self) -> Optional[int]:
        return self.slots_present or None  # None before the first look at the workers.

    @property
    def stopping(self) -> bool:
        return self.processes.stopping

    def prepare(self, entry: Entry) -> None:
        """The solution sent to the cluster (a worker prepares its own folder for it), so that
        one that cannot be sent stops the session before any run."""
        self.remote_of(entry.solution)

    def hold(self, *contents: bytes, name: str) -> "Future":
        future: "Future" = self.client.submit(cluster_tasks.data, *contents, pure=False,
                                              resources={DATA: 1}, priority=2,
                                              key=f"kit-judge-{self.session_id}-{name}")
        # Under self.lock or before the threads: no other writer.
        self.data[future.key] = future
        if sum(len(part) for part in contents) <= SENT_WITH_EACH_TASK:
            self.small[future.key] = contents
        return future

    def contents(self, *keys: str) -> Dict[str, object]:
        """The data a task needs, by key: small files sent with the task itself (a worker
        that stopped answering holds no fetch of them up), larger ones as the data tasks,
        which Dask brings to the task's worker."""
        with self.lock:
            return {key: self.small.get(key, self.data[key]) for key in keys}

    def submit(self, *arguments: object, name: str, priority: int) -> "Future":
        """A build or run for a slot; cancelled at once if the session stopped meanwhile."""
        with self.lock:
            future: "Future" = self.client.submit(
                *arguments, pure=False, resources={SLOT: 1}, priority=priority,
                key=f"kit-judge-{self.session_id}-{name}")
            self.runs.append(future)
            stopped = self.stopped
        if stopped:
            self.client.cancel([future])
            raise Interrupted()
        return future

    def done(self, future: "Future") -> None:
        with self.lock:
            self.runs.remove(future)

    def watch(self, now: bool = False) -> None:
        """Now and then (or NOW), from any thread that waits: the workers lost (said once
        each) and the slots present, and a KitFailure when the scheduler has gone."""
        with self.watch_lock:
            if not now and time.monotonic() < self.watched + WATCH_SECONDS:
                return
            self.watched = time.monotonic()
            self.check_scheduler()
            workers = self.client.scheduler_info()["workers"]
            judging = {address: worker for address, worker in workers.items()
                       if SLOT in worker["resources"]}
            for address in sorted(set(self.present) - set(judging)):
                warn(f"worker {self.present[address]} {address} lost: its runs go to the "
                     "other workers")
            self.present = {address: worker.get("host", "") for address, worker in
                            judging.items()}
            self.slots_present = int(sum(worker["resources"][SLOT]
                                         for worker in judging.values()))
            self.most_slots = max(self.most_slots, self.slots_present)

    def check_scheduler(self) -> None:
        if self.client.status != "running":
            raise KitFailure(f"the scheduler at {self.scheduler_address} went away: the session "
                             "ends with the runs judged so far")

    def take_place(self) -> None:
        """Until fewer jobs are under way than twice the cluster's slots now (or -j's)."""
        with self.room:
            while not self.stopped and self.places >= max(2 * self.slots_present,
                                                          self.in_flight_at_least):
                self.room.wait(POLL_SECONDS)
                self.room.release()  # The cluster looked at without the lock.
                try:
                    self.watch()
                finally:
                    self.room.acquire()
            self.places += 1

    def give_place(self) -> None:
        with self.room:
            self.places -= 1
            self.room.notify()

    def outcome(self, future: "Future") -> object:
        """FUTURE's result, waited for while the session goes on."""
        from distributed import TimeoutError as DaskTimeout
        from concurrent.futures import CancelledError
        while True:
            if self.stopping:
                raise Interrupted()
            self.watch()
            try:
                return future.result(timeout=POLL_SECONDS)
            except DaskTimeout:
                continue
            except (Interrupted, CancelledError):
                if self.stopping:
                    raise Interrupted() from None
                self.check_scheduler()  # Its loss cancels every future.
                raise
            except OSError:  # Its connection closed as the result came from the scheduler.
                self.wait_for_the_client()
                self.check_scheduler()
                raise

    def wait_for_the_client(self) -> None:
        """A moment for the client to see its scheduler gone, if it is."""
        deadline = time.monotonic() + SCHEDULER_LOSS_SECONDS
        while self.client.status == "running" and time.monotonic() < deadline:
            time.sleep(0.05)

    def remote_of(self, solution: Solution) -> RemoteSolution:
        """The solution as the workers get it, sent the first time it is needed."""
        with self.lock:
            if solution.label not in self.remote:
                index = len(self.remote)
                contents = (archive(solution.path) if os.path.isdir(solution.path)
                            else read_solution(solution.path))
                data = self.hold(contents, name=f"solution-{index}").key
                self.remote[solution.label] = RemoteSolution(
                    index, solution.label, os.path.basename(solution.path), data,
                    os.path.isdir(solution.path), solution.language,
                    [os.path.relpath(source, solution.path) if source != solution.path else ""
                     for source in solution.sources], solution.main)
            return self.remote[solution.label]

    def build(self, entry: Entry) -> Build:
        """A source built by a worker for the build log shown here; each worker that runs it
        builds it once too. What runs stays the source here: the workers run their own."""
        solution = entry.solution
        if not solution.is_source():
            return Build(entry.program)
        remote = self.remote_of(solution)
        index = remote.index
        future = self.submit(cluster_tasks.build_task, self.settings, remote,
                             self.contents(remote.data), name=f"build-{index}", priority=1)
        try:
            built = self.outcome(future)
        finally:
            self.done(future)
        if not isinstance(built, cluster_tasks.Built):
            raise unexpected(f"build of {solution.label}", built)
        with open(os.path.join(entry.work_folder, "build.txt"), "wb") as log:
            log.write(built.log)
        for name, contents in built.files.items():  # Names of the worker's kit: no path.
            path = os.path.join(entry.work_folder, os.path.basename(name))
            with open(path, "wb") as file:
                file.write(contents)
            if name == "solution":
                os.chmod(path, 0o755)
        return Build(entry.program, built.failed)

    def take_validator(self, validator: Entry) -> Build:
        """The package's output validator, built by a worker for its log here; each worker
        that runs a test builds it once too, and checks with it."""
        # Before the threads: no other reader.
        self.validator = self.remote_of(validator.solution)
        return self.build(validator)

    def check_own_answer(self, test: Test) -> None:
        """Not asked of the workers: each checks with the checker as it runs."""
        del test

    def use_checker(self, setup: CheckerSetup) -> None:
        """SETUP as the workers get it, with --checker's program sent to them (before any
        run: the threads have not started)."""
        program = None
        if self.validator is None and setup.command:
            program = (os.path.basename(setup.program),
                       self.hold(read_file(setup.program), name="checker").key)
        self.checker = RemoteChecker(setup, program, self.validator)

    def judge(self, entry: Entry, test: Test) -> Result:
        solution = entry.solution
        remote = self.remote_of(solution)
        with self.lock:
            self.submitted += 1
            order = self.submitted
        folder = os.path.join(entry.work_folder, "runs", str(test.number))
        os.mkdir(folder)
        # In the order the session asks for them.
        remote_test = self.tests[test.number]
        keys = [remote.data, remote_test.data] + self.checker.keys()
        from distributed import KilledWorker
        for attempt in range(RUN_ATTEMPTS):
            if attempt:
                time.sleep(LOST_RUN_PAUSE_SECONDS)
            future = self.submit(cluster_tasks.run_task, self.settings, self.checker, remote,
                                 remote_test, entry.budget.ticks, self.contents(*keys),
                                 name=f"run-{remote.index}-{test.number}-{attempt}",
                                 priority=-order)
            try:
                outcome = self.outcome(future)
            except KilledWorker as error:
                self.watch(now=True)  # The workers that died, said before the session may end.
                return self.judging_error(test, folder, error.allowed_failures + 1)
            finally:
                self.done(future)
            # Dask may answer None for a run whose worker it gave up as the run ended there:
            # its outcome is lost, and the run is made again.
            if outcome is not None:
                break
        if outcome is None:
            self.watch(now=True)
            return unjudged(test, folder, f"the cluster lost its outcome {RUN_ATTEMPTS} times")
        if not isinstance(outcome, Outcome):
            raise unexpected(f"run of {solution.label} on test {test.name}", outcome)
        self.keep_files(outcome, test, folder)
        with self.lock:
            self.by_worker[solution.label][outcome.worker] += 1
            self.hosts[outcome.worker] = outcome.host
        return Result(test, Verdict(outcome.verdict), outcome.ticks, outcome.exit_status,
                      outcome.signal, outcome.detail, cpu_ms=outcome.cpu_ms,
                      memory_kib=outcome.memory_kib, sandbox=outcome.sandbox, host=outcome.host,
                      wall_ms=outcome.wall_ms, checker_message=outcome.checker_message,
                      output_bytes=outcome.output_bytes, stderr_bytes=outcome.stderr_bytes,
                      memory_limited_by=outcome.memory_limited_by)

    @staticmethod
    def keep_files(outcome: Outcome, test: Test, folder: str) -> None:
        """The run's folder as a local run leaves it, from the worker's files."""
        for name in outcome.folders:
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        for name, contents in outcome.files.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(contents)
        for name in outcome.links:
            os.symlink(test.answer, os.path.join(folder, name))
        os.symlink(os.path.realpath(test.input), os.path.join(folder, "input.txt"))

    def judging_error(self, test: Test, folder: str, deaths: int) -> Result:
        """A run the cluster gave up on, as its workers died while running it: no score, and
        a run log of no time, for the tally."""
        return unjudged(test, folder, f"its worker died {deaths} times")

    def footer_lines(self, solution: Solution) -> List[str]:
        with self.lock:
            counts = sorted(self.by_worker[solution.label].items())
        if not counts:
            return []
        return ["Runs by worker: " + ", ".join(f"{self.hosts[worker]} {worker} {count}"
                                               for worker, count in counts)]

    def stop(self) -> None:
        """Ends every build and run of the session on the cluster."""
        self.processes.stop()
        with self.lock:
            if self.stopped:
                return
            self.stopped = True
            futures = list(self.runs)
        with self.room:
            self.room.notify_all()
        if self.client.status == "running":
            self.client.cancel(futures)
        self.end_on_workers()

    def end_on_workers(self) -> None:
        if self.client.status == "running":  # Else nothing would answer.
            self.client.run(cluster_tasks.end_session, self.session_id, on_error="ignore")

    def close(self) -> None:
        """At the end of the session: what it left on the cluster is released."""
        with self.lock:
            futures = self.runs + list(self.data.values())
            self.runs = []
            self.data = {}
        try:
            if self.client.status == "running":
                self.client.cancel(futures)
            self.end_on_workers()
        finally:
            self.client.close(timeout=CONNECT_SECONDS)
