"""Every process the session starts, each in a session of its own with no terminal (Tiklim then
draws nothing and leaves the terminal's Ctrl-C to this tool), so that a stop ends them all."""

import os
import signal
import subprocess
import threading
from typing import Any, List, Set


class Processes:
    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.running: Set["subprocess.Popen[bytes]"] = set()
        self.tiklims: Set["subprocess.Popen[bytes]"] = set()
        self.stopping = False

    def start(self, command: List[str], tiklim: bool = False, **kwargs: Any) -> "subprocess.Popen[bytes]":
        process = subprocess.Popen(command, start_new_session=True, **kwargs)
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
