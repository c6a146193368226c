# mypy: disallow-untyped-calls=False
# (Dask's client and worker calls carry no type hints.)
"""What a judging worker does for the sessions of its clients, and the records that travel
between the two: a client's tests, checker and solutions reach a worker as data tasks, the
dependencies of the runs that need them, written to its disk by the first and kept there for
the rest of the session; a
source is built there once; each run is judged by the worker's own kit as a local run is, and
only its files and verdict go back, for the client to tally."""

import asyncio
import dataclasses
import io
import os
import shutil
import socket
import stat
import tarfile
import tempfile
import threading
from typing import Any, Callable, Dict, List, Optional, Set, Tuple, TypeVar

from .builds import SOURCES_LIMIT
from .checkers import CheckerSetup
from .cleanup import remove_tree
from .errors import Interrupted, UsageError
from .layouts import Test
from .limits import SessionLimits, shown_size
from .processes import Guardian, Processes
from .runs import Judge
from .sandbox import Sandbox, write_arguments
from .languages import Language
from .entries import Entry, RunBudget
from .solutions import Interpreter, Solution, interpreter_of, run_command

# The kit's version (CMakeLists.txt's project()) and that of what travels between a client and
# a worker (the records below and what the tasks do with them): the two judge together only
# when both agree. The worker shows them to its clients under VERSIONS_KEY.
KIT_VERSION = "1.0"
PROTOCOL = 3
VERSIONS_KEY = "kit-judge-versions"

# The resource a worker offers once per slot, and each build or run takes one of: named by
# the versions, so that a worker of others that joins in the middle of a session takes none.
SLOT_PREFIX = "kit-judge-slot"
SLOT = f"{SLOT_PREFIX}-{KIT_VERSION}-{PROTOCOL}"
# What each data task takes, of which a worker offers plenty: a task that asks for a resource
# goes to a worker at once, where a data task without would wait in the scheduler's queue for
# a free thread behind the runs that wait for its data.
DATA = "kit-judge-data"
DATA_PLENTY = 1_000_000
# The files of a run that matter to the client; output and stderr only when it keeps them.
KEPT_ONLY = ("output.txt", "stderr.txt")
NOT_SENT = ("input.txt",)  # The client links the input.
# The most a client sends of a solution: the bytes a local build copies of its sources at most,
# in so many files and folders, the solution's own folder among them.
SENT_BYTES = SOURCES_LIMIT
SENT_MEMBERS = 10_000
# What a build leaves in a solution's folder, sent to the client as a local build leaves it.
BUILT = ("build.txt", "build-status", "build-sandbox", "solution")

T = TypeVar("T")
# The files a build or run needs, by data key: Dask brings them to its worker before it starts
# (from a worker that holds them, or made again from the client's graph when none does).
Contents = Dict[str, Tuple[bytes, ...]]


@dataclasses.dataclass(frozen=True)
class WorkerSettings:
    """What a worker needs of a client's session for each of its builds and runs, the same for
    all of them: chosen by the client, and sent with each task."""
    session: str  # The session's id.
    score: int  # Of an accepted test.
    limits: SessionLimits  # As the client chose them, the package's among them.
    environment: Dict[str, str]  # The variables of --env, with the client's values.
    keep_output: bool  # Whether the client keeps the runs' output and standard error.


@dataclasses.dataclass(frozen=True)
class RemoteChecker:
    """How a session's outputs are judged, as a worker gets it: the client's setup, its paths
    aside, and the checker it runs, --checker's program or the package's output validator,
    which each worker builds; neither: Vercomp."""
    setup: CheckerSetup  # Its command and program are the client's, and not used.
    program: Optional[Tuple[str, str]]  # --checker's file name and data key.
    validator: "Optional[RemoteSolution]"

    def keys(self) -> List[str]:
        """The data keys of what a run needs of the checker."""
        return ([self.validator.data] if self.validator else []) + (
            [self.program[1]] if self.program else [])


@dataclasses.dataclass(frozen=True)
class RemoteSolution:
    """A solution as a worker gets it: its file, or its folder as a tar archive, and what
    the client found of it, its paths relative to it."""
    index: int
    label: str
    name: str  # Its file or folder name, kept on the worker.
    data: str  # The data key of its file or archive.
    folder: bool
    language: Optional[Language]
    sources: List[str]
    main: str


def too_large(path: str) -> UsageError:
    return UsageError(f"{path}: a solution sent to a cluster holds at most {shown_size(SENT_BYTES)} "
                      f"in {SENT_MEMBERS} files and folders: this one holds more")


def read_solution(path: str) -> bytes:
    """A solution's file, as it is sent to the workers: SENT_BYTES at most."""
    with open(path, "rb") as file:
        contents = file.read(SENT_BYTES + 1)
    if len(contents) > SENT_BYTES:
        raise too_large(path)
    return contents


def archive(folder: str) -> bytes:
    """FOLDER's files and folders as a tar archive, SENT_BYTES and SENT_MEMBERS at most; a link
    or a special file is refused, as the worker would refuse it. Each member is counted before
    its bytes are read."""
    sent = [0, 0]  # Members, and the bytes of their files.

    def only_files(member: tarfile.TarInfo) -> tarfile.TarInfo:
        if not (member.isfile() or member.isdir()):
            raise UsageError(f"{os.path.join(folder, member.name)}: not a file nor a folder: a "
                             "solution folder sent to a cluster holds files and folders only")
        sent[0] += 1
        sent[1] += member.size
        if sent[0] > SENT_MEMBERS or sent[1] > SENT_BYTES:
            raise too_large(folder)
        return member

    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w") as tar:
        tar.add(folder, arcname=".", filter=only_files)
    return packed.getvalue()


class UnsafeArchive(Exception):
    """A member of a solution's archive that would be written elsewhere than its folder, or
    that is not a file nor a folder."""


def unpack(contents: bytes, folder: str) -> None:
    """A solution folder's archive, member by member into FOLDER (made): only files and
    folders, each at a path inside it. No link is ever made, so none can be followed."""
    os.makedirs(folder)
    with tarfile.open(fileobj=io.BytesIO(contents)) as tar:
        for member in tar:
            parts = [part for part in member.name.split("/") if part not in ("", ".")]
            if member.name.startswith("/") or ".." in parts:
                raise UnsafeArchive(f"{member.name!r}: a path outside the solution's folder")
            target = os.path.join(folder, *parts)
            if member.isdir():
                os.makedirs(target, mode=0o755, exist_ok=True)
                continue
            if not member.isfile() or not parts:
                raise UnsafeArchive(f"{member.name!r}: not a file nor a folder")
            os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
            source = tar.extractfile(member)
            assert source is not None, "a file member has its bytes"
            descriptor = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                                 os.O_CLOEXEC, 0o755 if member.mode & 0o111 else 0o644)
            with os.fdopen(descriptor, "wb") as file:
                shutil.copyfileobj(source, file)


@dataclasses.dataclass(frozen=True)
class RemoteTest:
    number: int
    name: str
    data: str  # The data key of its input and answer.


@dataclasses.dataclass
class Built:
    failed: bool
    log: bytes
    files: Dict[str, bytes]  # The others the build left in the solution's folder, by name.


@dataclasses.dataclass
class Outcome:
    """A run as its worker judged it: the verdict and the run folder's files."""
    verdict: str
    ticks: int
    exit_status: Optional[int]
    signal: Optional[int]
    detail: str
    cpu_ms: Optional[int]
    memory_kib: Optional[int]
    sandbox: bool
    files: Dict[str, bytes]
    links: List[str]  # Links to the test's answer.
    folders: List[str]
    host: str
    worker: str
    wall_ms: Optional[int]
    checker_message: str
    output_bytes: Optional[int]
    stderr_bytes: Optional[int]
    memory_limited_by: Optional[str]  # How the worker held the run's memory to its limit.


def worker_versions(_: object) -> Dict[str, object]:
    return {"kit": KIT_VERSION, "protocol": PROTOCOL}


def shown_versions(versions: object) -> str:
    if not isinstance(versions, dict):
        return "an older kit-judge (of no protocol version)"
    return f"kit-judge {versions.get('kit')} (protocol {versions.get('protocol')})"


def client_refused(versions: Dict[str, object]) -> None:
    """Run by a client that refused this worker's versions: the worker's log says so."""
    print(f"kit-judge worker: a client of {shown_versions(versions)} refused to judge with this "
          f"worker of {shown_versions(worker_versions(None))}", flush=True)


def data(*contents: bytes) -> Tuple[bytes, ...]:
    """The task that holds a file's bytes for the workers: the scheduler keeps them in its
    graph, so that the data is made again on another worker when its worker dies."""
    return contents


@dataclasses.dataclass
class WorkerKit:
    """The kit this worker judges with: its programs, kit-exec and its scratch folder; set
    once as the worker starts, its sandbox tried."""
    programs: Dict[str, str]
    kit_exec: str
    scratch: str
    guardian: Guardian  # Ends the runs when the worker is killed.


PLUGIN = "kit-judge"  # The name of the worker's JudgingState among its plugins.


class JudgingState:
    """A worker's judging: the kit it judges with and its clients' sessions, the worker plugin
    (Dask's place for a worker's state) of one life of the worker, whose sessions end with it
    (when it goes, or loses its scheduler and joins again as a new worker)."""
    name = PLUGIN

    def __init__(self, kit: WorkerKit) -> None:
        # A folder of this life's own: a session that comes back to the worker's next life
        # starts afresh, whatever this one left of it.
        self.kit = dataclasses.replace(kit, scratch=tempfile.mkdtemp(prefix="life-",
                                                                     dir=kit.scratch))
        self.sessions: Dict[str, WorkerSession] = {}
        self.ended: Set[str] = set()  # A run of an ended session that comes late runs no more.
        self.lock = threading.Lock()

    def setup(self, worker: object) -> None:
        del worker  # Made whole before the worker starts.

    async def teardown(self, worker: object) -> None:
        """As the worker goes: every run still going is ended, and this life's files
        removed."""
        del worker
        with self.lock:
            sessions = list(self.sessions)
        await asyncio.gather(*(self.end_session(session) for session in sessions))
        remove_tree(self.kit.scratch)

    def session_of(self, settings: WorkerSettings) -> "WorkerSession":
        with self.lock:
            if settings.session in self.ended:
                raise Interrupted()
            session = self.sessions.get(settings.session)
            if session is None:
                session = self.sessions[settings.session] = WorkerSession(settings, self.kit)
            with session.lock:
                session.active += 1
        return session

    async def end_session(self, session_id: str) -> None:
        with self.lock:
            self.ended.add(session_id)
            session = self.sessions.pop(session_id, None)
        if session is None:
            return
        session.judge.stop()
        # Bounded: a run ends within moments of its Tiklim's SIGTERM.
        for _ in range(100):
            with session.lock:
                if session.active == 0:
                    break
            await asyncio.sleep(0.1)
        session.sandbox.close()
        remove_tree(session.folder)
        remove_tree(session.run_base)


def judging(worker: Any = None) -> JudgingState:
    """The judging state of WORKER, or of the worker of the task that asks."""
    if worker is None:
        from distributed import get_worker
        worker = get_worker()
    state = worker.plugins.get(PLUGIN)
    assert isinstance(state, JudgingState), "not a judging worker"
    return state


def read_bytes(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def write_file(path: str, contents: bytes, mode: int) -> None:
    with open(path, "wb") as file:
        file.write(contents)
    os.chmod(path, mode)


class WorkerSession:
    def __init__(self, settings: WorkerSettings, kit: WorkerKit) -> None:
        self.kit = kit
        self.folder = os.path.join(kit.scratch, settings.session)
        self.run_base = self.folder + "-runs"
        for folder in (self.folder, os.path.join(self.folder, "tests"), self.run_base):
            os.makedirs(folder, exist_ok=True)
        # The session's own, for the variables its --env passes.
        self.sandbox = Sandbox(kit.kit_exec, kit.programs["Tiklim"], self.run_base, True,
                               settings.environment)
        self.judge = Judge(kit.programs, kit.kit_exec, self.sandbox, self.run_base,
                           Processes(kit.guardian), settings.limits, settings.score)
        self.made: Dict[str, object] = {}
        self.locks: Dict[str, threading.Lock] = {}
        self.lock = threading.Lock()
        self.active = 0  # Runs and builds going on.

    def once(self, key: str, make: Callable[[], T]) -> T:
        """MAKE's value, made by the first run that needs it."""
        with self.lock:
            lock = self.locks.setdefault(key, threading.Lock())
        with lock:
            if key not in self.made:
                self.made[key] = make()
            made: T = self.made[key]  # type: ignore[assignment]
        return made

    def test(self, remote: RemoteTest, contents: Contents) -> Test:
        return self.once(remote.data, lambda: self.write_test(remote, contents[remote.data]))

    def write_test(self, remote: RemoteTest, data: Tuple[bytes, ...]) -> Test:
        given, answer = data
        base = os.path.join(self.folder, "tests", str(remote.number))
        write_file(base + ".in", given, 0o444)
        write_file(base + ".ans", answer, 0o444)
        return Test(remote.name, base + ".in", base + ".ans", remote.number)

    def use_checker(self, checker: RemoteChecker, contents: Contents) -> None:
        """The session's checker, set once, by its first run."""
        self.once("checker", lambda: self.take_checker(checker, contents))

    def take_checker(self, checker: RemoteChecker, contents: Contents) -> CheckerSetup:
        """The client's setup with this worker's checker: the package's validator built here,
        or --checker's program written."""
        setup = checker.setup
        if checker.validator is not None:
            validator = self.solution(checker.validator, contents)
            command = run_command(validator.solution, validator.program,
                                  build_failed=validator.build_failed)
            setup = dataclasses.replace(setup, command=tuple(command), program=validator.program,
                                        tool_folders=validator.solution.tool_folders)
        elif checker.program is not None:
            name, key = checker.program
            path = self.once(key, lambda: self.write_checker(name, contents[key][0]))
            setup = dataclasses.replace(setup, command=(path,), program=path)
        self.judge.use_checker(setup)
        return setup

    def write_checker(self, name: str, data: bytes) -> str:
        folder = os.path.join(self.folder, "checker")
        os.makedirs(folder)
        path = os.path.join(folder, name)
        write_file(path, data, 0o555)
        return path

    def solution(self, remote: RemoteSolution, contents: Contents) -> Entry:
        return self.once(remote.data, lambda: self.build(remote, contents[remote.data][0]))

    def build(self, remote: RemoteSolution, contents: bytes) -> Entry:
        """The solution in a work folder as a local session prepares one, built if a source."""
        folder = os.path.join(self.folder, str(remote.index))
        os.makedirs(os.path.join(folder, "runs"))
        os.makedirs(os.path.join(folder, "given"))
        path = os.path.join(folder, "given", remote.name)
        if remote.folder:
            unpack(contents, path)
        else:
            write_file(path, contents, 0o444 if remote.language else 0o555)
        # This machine's interpreter for it.
        interpreter = interpreter_of(remote.language, os.path.join(path, remote.main)
                                     if remote.main else path) or Interpreter(())
        solution = Solution(path, remote.label, language=remote.language,
                            sources=tuple(os.path.join(path, name) if name else path
                                          for name in remote.sources),
                            main=remote.main, python=interpreter.command,
                            tool_folders=interpreter.folders)
        entry = Entry(solution, folder)
        self.judge.prepare(entry)
        entry.build = self.judge.build(entry)
        write_arguments(os.path.join(folder, "command"),
                        run_command(solution, entry.program, build_failed=entry.build_failed))
        return entry


def leave(session: WorkerSession) -> None:
    with session.lock:
        session.active -= 1


def build_task(settings: WorkerSettings, remote: RemoteSolution, contents: Contents) -> Built:
    """The build of a source as the client shows it: this worker's, kept for its runs."""
    session = judging().session_of(settings)
    try:
        entry = session.solution(remote, contents)
        files = {name: read_bytes(os.path.join(entry.work_folder, name)) for name in BUILT
                 if os.path.isfile(os.path.join(entry.work_folder, name))}
        return Built(entry.build_failed, files.pop("build.txt", b""), files)
    finally:
        leave(session)


def run_task(settings: WorkerSettings, checker: RemoteChecker, remote: RemoteSolution,
             remote_test: RemoteTest, ticks: int, contents: Contents) -> Outcome:
    """The run of a solution on a test with a budget of TICKS, judged here with CHECKER."""
    session = judging().session_of(settings)
    try:
        session.use_checker(checker, contents)
        entry = dataclasses.replace(session.solution(remote, contents),
                                    budget=RunBudget(ticks, ""))
        test = session.test(remote_test, contents)
        folder = os.path.join(entry.work_folder, "runs", str(test.number))
        try:
            result = session.judge.judge(entry, test)
            files, links, folders = run_files(folder, settings.keep_output)
        finally:
            remove_tree(folder)
    finally:
        leave(session)
    assert result.verdict is not None
    from distributed import get_worker
    return Outcome(result.verdict.value, result.ticks, result.exit_status, result.signal,
                   result.detail, result.cpu_ms, result.memory_kib, result.sandbox, files,
                   links, folders, socket.gethostname(), get_worker().address, result.wall_ms,
                   result.checker_message, result.output_bytes, result.stderr_bytes,
                   result.memory_limited_by)


def run_files(folder: str, keep_output: bool) -> Tuple[Dict[str, bytes], List[str], List[str]]:
    """The files a run left in FOLDER, by their path in it; the links (to the answer); the
    folders."""
    files: Dict[str, bytes] = {}
    links: List[str] = []
    folders: List[str] = []
    for top, names, file_names in os.walk(folder):
        for name in names + file_names:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, folder)
            mode = os.lstat(path).st_mode
            if relative in NOT_SENT:
                continue
            if stat.S_ISLNK(mode):
                links.append(relative)
            elif stat.S_ISDIR(mode):
                folders.append(relative)
            elif keep_output or relative not in KEPT_ONLY:
                with open(path, "rb") as file:
                    files[relative] = file.read()
    return files, links, folders


async def end_session(session_id: str, dask_worker: Any = None) -> None:
    """Run on every worker by the client at the end of its session, or at a stop: what runs of
    it still go are ended, and its files removed once they are over."""
    await judging(dask_worker).end_session(session_id)
