"""bwrap around every run: only the system folders (read-only), the solution's program and its
own run folder (the only writable place) are visible; /tmp is private, there is no network and
the solution has its own PID namespace and dies with its parent."""

import os
import shutil
import subprocess
import tempfile
from typing import List, Optional

from .cleanup import remove_tree
from .errors import warn
from .solutions import Solution, run_command

# Seen by a sandboxed solution, read-only; nothing else of the host is.
SYSTEM_FOLDERS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc")


def write_arguments(path: str, arguments: List[str]) -> None:
    """A command as kit-exec reads one: each argument ended by a NUL byte."""
    with open(path, "wb") as file:
        file.write(b"".join(os.fsencode(argument) + b"\0" for argument in arguments))


class Sandbox:
    def __init__(self, kit_exec: str, tiklim: str, scratch: str) -> None:
        self.kit_exec = kit_exec
        self.bwrap: Optional[str] = None
        self.system: List[str] = []
        if os.environ.get("KIT_JUDGE_SANDBOX") == "off":
            warn("KIT_JUDGE_SANDBOX=off: solutions run without the sandbox")
            return
        bwrap = shutil.which("bwrap")
        if bwrap is None:
            warn("bwrap is not installed: solutions run without the sandbox")
            return
        self.system = self.system_arguments()
        failure = self.probe(bwrap, tiklim, scratch)
        if failure:
            warn(f"bwrap does not work here ({failure}): solutions run without the sandbox")
            return
        self.bwrap = bwrap

    def probe(self, bwrap: str, tiklim: str, scratch: str) -> str:
        """Why a run in the sandbox, under Tiklim as the solutions run, fails; "" when it works."""
        true = shutil.which("true") or "/bin/true"
        folder = tempfile.mkdtemp(dir=scratch)
        os.symlink(self.kit_exec, os.path.join(folder, "kit-exec"))
        write_arguments(os.path.join(folder, "sandbox"),
                        [bwrap] + self.system + ["--ro-bind", self.kit_exec, "/kit/kit-exec",
                                                 "--", "/kit/kit-exec", true])
        env = dict(os.environ, KIT_EXEC_STATUS=os.path.join(folder, "status"),
                   KIT_EXEC_SANDBOX=os.path.join(folder, "sandbox"))
        probe = subprocess.run([tiklim, "18T", "kit-exec"], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True)
        with open(os.path.join(folder, "status"), "rb") as file:
            ended = file.read().decode(errors="replace").strip()
        remove_tree(folder)
        if ended == "exit 0":
            return ""
        reason = probe.stderr.decode(errors="replace").strip().splitlines()
        return reason[0] if reason else f"Tiklim status {probe.returncode}, {ended or 'no status'}"

    @staticmethod
    def system_arguments() -> List[str]:
        arguments = ["--unshare-all", "--die-with-parent", "--cap-drop", "ALL"]
        for folder in SYSTEM_FOLDERS:
            if os.path.islink(folder):
                arguments += ["--symlink", os.readlink(folder), folder]
            elif os.path.isdir(folder):
                arguments += ["--ro-bind", folder, folder]
        return arguments + ["--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"]

    def command(self, solution: Solution, run_folder: str) -> List[str]:
        assert self.bwrap is not None
        place = "/solution/" + os.path.basename(solution.program)
        return ([self.bwrap] + self.system +
                ["--ro-bind", self.kit_exec, "/kit/kit-exec",
                 "--ro-bind-try", solution.program, place,
                 "--bind", run_folder, "/box", "--chdir", "/box", "--",
                 "/kit/kit-exec"] + run_command(solution, place))
