"""Every process the session starts, each in a session of its own with no terminal (Tiklim then
draws nothing and leaves the terminal's Ctrl-C to this tool), so that a stop ends them all; and
the guardian, which ends them when the tool itself is killed."""

import os
import signal
import socket
import subprocess
import threading
import time
from typing import Any, List, Optional, Sequence, Set

from .environment import MARK


class Guardian:
    """A process forked before any thread starts, in a session of its own. The tool tells it of
    every process group it starts and ends; when the tool is gone, however it ended (SIGKILL
    too), the socket reads end-of-file and the guardian kills what is left: the groups still
    open, then every process whose environment holds the session's mark, until none is found.
    A parent-death signal would not do: it fires when the thread that forked exits, and the
    session's worker threads fork. It holds KEEP, descriptors of the tool (the locks of its box
    users), until it has ended all that the tool left."""

    def __init__(self, keep: Sequence[int] = ()) -> None:
        mark = os.urandom(16).hex()  # Not secrets': it loads hashlib, a few ms of the start.
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        pid = os.fork()
        if pid == 0:
            ours.close()
            guard(theirs, f"{MARK}={mark}".encode(), keep)
        theirs.close()
        self.pid = pid
        self.socket: Optional[socket.socket] = ours
        os.environ[MARK] = mark

    def finish(self, all_ended: bool = False) -> None:
        """At the tool's own end: the guardian let go, and waited for while it makes sure that
        nothing is left, so that nothing of the session outlives the tool. ALL_ENDED: the tool
        saw every process it started end with all of its own (each in a box whose control
        group it removed once empty), and the guardian looks no further: reading every
        process's environment for the mark takes milliseconds."""
        if self.socket is not None:
            if all_ended:
                self.tell(ALL_ENDED, 0)
            self.socket.close()
            self.socket = None
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass  # Already waited for.

    def tell(self, change: str, pid: int) -> None:
        if self.socket is None:
            return
        try:
            self.socket.send(f"{change}{pid}".encode(), socket.MSG_NOSIGNAL | socket.MSG_DONTWAIT)
        except BlockingIOError:
            pass  # Behind (stopped?): the mark still finds the group's processes.
        except OSError:
            self.socket = None  # Gone: nothing to do about it but go on.


ALL_ENDED = "="  # The tool's last word, at an end where it saw everything end (see finish).


def guard(tool: socket.socket, mark: bytes, keep: Sequence[int]) -> None:
    """The guardian's life, until the tool is gone and what it left is killed."""
    try:
        detach([tool.fileno(), *keep])
        groups: Set[int] = set()
        all_ended = False
        while True:
            message = tool.recv(64)
            if not message:
                break
            if message.startswith(b"+"):
                groups.add(int(message[1:]))
            elif message.startswith(ALL_ENDED.encode()):
                all_ended = True
            else:
                groups.discard(int(message[1:]))
        if groups or not all_ended:
            end_everything(groups, mark)
    finally:
        os._exit(0)


def detach(keep: Sequence[int]) -> None:
    """Out of the tool's session, deaf to its stopping signals, holding none of its files but
    KEEP: nothing waits for the guardian (a pipe of the tool's output, the work folder's lock)."""
    os.setsid()
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    null = os.open(os.devnull, os.O_RDWR)
    for descriptor in (0, 1, 2):
        os.dup2(null, descriptor)
    start = 3
    for descriptor in sorted(keep):
        os.closerange(start, descriptor)
        start = descriptor + 1
    os.closerange(start, os.sysconf("SC_OPEN_MAX"))


def end_everything(groups: Set[int], mark: bytes) -> None:
    for group in groups:
        try:
            os.killpg(group, signal.SIGKILL)
        except OSError:
            pass
    # A process forking as it is killed leaves a child to find in the next round.
    for _ in range(200):
        marked = marked_processes(mark)
        if not marked:
            return
        for pid in marked:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.01)


def marked_processes(mark: bytes) -> List[int]:
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as file:
                environment = file.read().split(b"\0")
        except OSError:
            continue
        if mark in environment:
            found.append(int(name))
    return found


class Processes:
    def __init__(self, guardian: Optional[Guardian] = None) -> None:
        self.lock = threading.Lock()
        self.running: Set["subprocess.Popen[bytes]"] = set()
        self.tiklims: Set["subprocess.Popen[bytes]"] = set()
        self.stopping = False
        self.guardian = guardian

    def start(self, command: List[str], tiklim: bool = False,
              **kwargs: Any) -> "subprocess.Popen[bytes]":
        process = subprocess.Popen(command, start_new_session=True, **kwargs)
        if self.guardian:
            self.guardian.tell("+", process.pid)
        with self.lock:
            self.running.add(process)
            if tiklim:
                self.tiklims.add(process)
            stopping = self.stopping
        if stopping:
            self.end(process)
        return process

    def finish(self, process: "subprocess.Popen[bytes]") -> int:
        process.wait()
        with self.lock:
            self.running.discard(process)
            self.tiklims.discard(process)
        if self.guardian:
            self.guardian.tell("-", process.pid)
        return process.returncode

    def run(self, command: List[str], **kwargs: Any) -> int:
        return self.finish(self.start(command, **kwargs))

    def end(self, process: "subprocess.Popen[bytes]") -> None:
        # On SIGTERM Tiklim ends its solution and everything it started; the others just go.
        with self.lock:
            tiklim = process in self.tiklims
        try:
            os.killpg(process.pid, signal.SIGTERM if tiklim else signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def stop(self) -> None:
        with self.lock:
            self.stopping = True
            running = list(self.running)
        for process in running:
            self.end(process)
