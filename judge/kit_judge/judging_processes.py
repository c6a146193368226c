"""The runs of a local session spread over judging processes, so that -j runs at a time are not
held to one Python process (its interpreter lock, and every process start it makes): each is
forked as the session starts, before any thread, and judges one run at a time with the
session's own runs.Judge, as the session's process would; each Result comes back to the
session, which tallies it here, in test order. The box users a run needs are lent to it with
the run, and given back with its result; a stop reaches every judging process; one that ends
under a run (it had said it took it) makes that run a judging error, and judges no more; one
found ended before it took a run has the run go to another. Builds, and the checker's own
check of an answer, stay in the session's process."""

import dataclasses
import os
import pickle
import socket
import struct
import sys
import threading
from typing import List, Optional, Tuple

from .box_users import BoxUsers, Identity
from .checkers import Checked, CheckerSetup
from .errors import Interrupted, KitFailure
from .entries import Build, Entry
from .layouts import Test
from .runs import Judge, Result, unjudged
from .solutions import Solution

LENGTH = struct.Struct("<Q")  # Before each message: its length.
# A message is a tuple, its first item what it is:
RUN = "run"  # The session's: (RUN, setup or None when unchanged, solution, test, identities).
STOP = "stop"  # The session's: end every run going on, and those that follow at once.
TAKEN = "taken"  # The judging process's, as it reads a run: (TAKEN,).
JUDGED = "judged"  # The judging process's: (JUDGED, result, identities given back).
FAILED = "failed"  # The judging process's: (FAILED, exception, identities given back).


def send(connection: socket.socket, message: Tuple[object, ...]) -> None:
    data = pickle.dumps(message, pickle.HIGHEST_PROTOCOL)
    # No SIGPIPE for an end that is gone: the session would take it as its table's reader gone.
    connection.sendall(LENGTH.pack(len(data)) + data, socket.MSG_NOSIGNAL)


def receive(connection: socket.socket) -> Optional[Tuple[object, ...]]:
    """The next message; None once the other end is gone."""
    header = read_exactly(connection, LENGTH.size)
    if header is None:
        return None
    data = read_exactly(connection, LENGTH.unpack(header)[0])
    if data is None:
        return None
    message = pickle.loads(data)
    assert isinstance(message, tuple), "a message is a tuple"
    return message


def read_exactly(connection: socket.socket, size: int) -> Optional[bytes]:
    parts: List[bytes] = []
    while size:
        try:
            part = connection.recv(min(size, 1 << 20))
        except OSError:
            return None
        if not part:
            return None
        parts.append(part)
        size -= len(part)
    return b"".join(parts)


class Gone(Exception):
    """A judging process that ended (or broke its connection) under a run."""


class Idle(Gone):
    """A judging process that had ended before it took the run."""


class Helper:
    """One judging process, as the session sees it."""

    def __init__(self, pid: int, connection: socket.socket) -> None:
        self.pid = pid
        self.connection = connection
        self.lock = threading.Lock()  # Of sending: a stop is sent from any thread.
        self.setup: Optional[CheckerSetup] = None  # The checker it was last given.

    def tell(self, message: Tuple[object, ...]) -> None:
        with self.lock:
            send(self.connection, message)

    def ask(self, setup: CheckerSetup, entry: Entry, test: Test,
            identities: List[Identity]) -> Tuple[object, ...]:
        """Its answer to the run of ENTRY on TEST; Gone if it ended first."""
        given = None if setup is self.setup else setup
        try:
            self.tell((RUN, given, entry, test, identities))
        except OSError as error:
            raise Idle(self.ending()) from error
        self.setup = setup
        taken = receive(self.connection)
        if taken is None:
            raise Idle(self.ending())
        assert taken == (TAKEN,), "a run is taken before it is answered"
        answer = receive(self.connection)
        if answer is None:
            raise Gone(self.ending())
        return answer

    def stop(self) -> None:
        try:
            self.tell((STOP,))
        except OSError:
            pass  # Gone already.

    def ending(self) -> str:
        """How it ended, once its connection is gone (waited for)."""
        self.connection.close()
        try:
            _, status = os.waitpid(self.pid, 0)
        except ChildProcessError:
            return "ended"
        if os.WIFSIGNALED(status):
            from .runs import signal_name
            return f"killed by {signal_name(os.WTERMSIG(status))}"
        return f"ended with status {os.waitstatus_to_exitcode(status)}"

    def close(self) -> None:
        """Once the session's runs are over: it sees the end of its connection, and ends."""
        self.connection.close()
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass  # Waited for as it ended under a run.


class JudgingProcesses:
    """The judge of the runs on this machine over COUNT judging processes (a
    backend.JudgeBackend): LOCAL, the session's runs.Judge, builds and checks here, and each
    judging process runs with a copy of it."""

    def __init__(self, local: Judge, count: int) -> None:
        assert threading.active_count() == 1, "judging processes are forked before any thread"
        self.local = local
        self.setup = local.checkers.setup
        self.users = local.sandbox.users  # Lent to each run from here.
        self.changed = threading.Condition()
        self.idle: List[Helper] = []
        self.helpers: List[Helper] = []
        sys.stdout.flush()  # Nothing buffered here is written again by a judging process.
        sys.stderr.flush()
        for _ in range(count):
            self.helpers.append(self.fork())
        self.idle = list(self.helpers)

    def fork(self) -> Helper:
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        pid = os.fork()
        if pid == 0:
            try:
                ours.close()
                for helper in self.helpers:  # Its end only: each one sees the session end.
                    helper.connection.close()
                serve(theirs, self.local)
                os._exit(0)
            finally:
                os._exit(1)
        theirs.close()
        return Helper(pid, ours)

    @property
    def sandboxed(self) -> bool:
        return self.local.sandboxed

    @property
    def memory_limited_by(self) -> Optional[str]:
        return self.local.memory_limited_by

    @property
    def runs_at_once(self) -> Optional[int]:
        return None

    def prepare(self, entry: Entry) -> None:
        self.local.prepare(entry)

    def build(self, entry: Entry) -> Build:
        return self.local.build(entry)

    def take_validator(self, validator: Entry) -> Build:
        return self.local.take_validator(validator)

    def use_checker(self, setup: CheckerSetup) -> None:
        self.local.use_checker(setup)
        self.setup = setup

    def check_own_answer(self, test: Test) -> Optional[Checked]:
        return self.local.check_own_answer(test)

    def footer_lines(self, solution: Solution) -> List[str]:
        return self.local.footer_lines(solution)

    def take_place(self) -> None:
        self.local.take_place()

    def give_place(self) -> None:
        self.local.give_place()

    def stop(self) -> None:
        self.local.stop()
        for helper in list(self.helpers):
            helper.stop()

    def judge(self, entry: Entry, test: Test) -> Result:
        setup = self.setup
        # At most this many boxes of a run are up at once: the run's, and its interactor's.
        identities = ([self.users.take() for _ in range(2 if setup.interactive else 1)]
                      if self.users is not None else [])
        while True:
            helper = self.take()
            try:
                # Its results stay here: the run needs none of them.
                answer = helper.ask(setup, dataclasses.replace(entry, results=[]), test,
                                    identities)
                break
            except Idle:
                self.retire(helper)  # The run goes to another.
            except Gone as gone:
                # What ran as its box users may still be going: they are never lent again.
                self.retire(helper)
                if self.local.stopping:
                    raise Interrupted() from None
                folder = os.path.join(entry.work_folder, "runs", str(test.number))
                return unjudged(test, folder, f"its judging process {gone}")
        kind, value, returned = answer
        assert isinstance(returned, list)
        if self.users is not None:
            for identity in returned:
                self.users.give_back(identity)
        self.give(helper)
        if kind == FAILED:
            assert isinstance(value, BaseException)
            raise value
        assert kind == JUDGED and isinstance(value, Result)
        # Kept for the whole session: the session's own test, and one copy of each text that
        # many runs share (the checker's message of an accepted run, how memory is limited).
        value.test = test
        value.detail, value.checker_message = sys.intern(value.detail), sys.intern(
            value.checker_message)
        if value.memory_limited_by is not None:
            value.memory_limited_by = sys.intern(value.memory_limited_by)
        return value

    def take(self) -> Helper:
        with self.changed:
            while not self.idle and self.helpers:
                self.changed.wait()
            if not self.helpers:
                raise KitFailure("every judging process has ended: no run can be judged")
            return self.idle.pop()

    def give(self, helper: Helper) -> None:
        with self.changed:
            self.idle.append(helper)
            self.changed.notify()

    def retire(self, helper: Helper) -> None:
        with self.changed:
            self.helpers.remove(helper)
            self.changed.notify_all()

    def close(self) -> None:
        """Every judging process ended, once the session's runs are over."""
        with self.changed:
            helpers, self.helpers, self.idle = self.helpers, [], []
        for helper in helpers:
            helper.close()


def serve(connection: socket.socket, judge: Judge) -> None:
    """A judging process's life: the session's runs, one at a time, until the session ends its
    connection. A stop comes from the session, which alone heeds the signals: their handlers
    here only note them, as the session's do."""
    import queue
    runs: "queue.Queue[Optional[Tuple[object, ...]]]" = queue.Queue()
    users = judge.sandbox.users
    if users is not None:
        users.lend_only()

    def listen() -> None:
        try:
            while True:
                message = receive(connection)
                if message is None or message[0] == STOP:
                    judge.stop()
                if message is None:
                    return
                if message[0] == RUN:
                    send(connection, (TAKEN,))  # Before the answer, which follows the run.
                    runs.put(message)
        finally:
            runs.put(None)  # However it ended: the judging process ends after its run.

    threading.Thread(target=listen, daemon=True).start()
    while True:
        message = runs.get()
        if message is None:
            return
        _, setup, entry, test, identities = message
        assert isinstance(entry, Entry) and isinstance(test, Test)
        assert isinstance(identities, list)
        send(connection, judged(judge, setup, entry, test, identities, users))


def judged(judge: Judge, setup: object, entry: Entry, test: Test,
           identities: List[Identity], users: Optional[BoxUsers]) -> Tuple[object, ...]:
    """The answer to one run: its result, or what it raised, and the box users it gave back."""
    if users is not None:
        for identity in identities:
            users.give_back(identity)
    try:
        if setup is not None:
            assert isinstance(setup, CheckerSetup)
            judge.use_checker(setup)
        answer: Tuple[object, ...] = (JUDGED, judge.judge(entry, test))
    except Exception as failure:  # The session's to report, as if it had been raised there.
        answer = (FAILED, failure)
        try:
            pickle.dumps(failure)
        except Exception:
            answer = (FAILED, RuntimeError(f"{type(failure).__name__}: {failure}"))
    return answer + (users.given_back() if users is not None else [],)
