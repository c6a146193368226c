"""The box around every run, build and checker: bwrap, where only the system folders (read-only)
and what the process is given are visible, with private bounded /tmp, /dev/shm and working
folder, no network, its own PID namespace, and an end with its parent; a control group (or
rlimits where none can be made) around its whole process tree; and an environment of a few
variables. kit-exec, started with the environment prepare() gives, sets all of it up."""

import dataclasses
import enum
import os
import shutil
import subprocess
import tempfile
import threading
from typing import Any, Dict, List, Optional, Tuple

from .box_users import BoxUsers, Identity
from .box_view import BoxView, Lent
from .cgroups import Cgroups, Group, Usage
from .cleanup import remove_tree
from .errors import KitFailure, UsageError, warn
from .limits import Limits
from .environment import ENVIRONMENT, MARK
from .processes import Processes
from .terminal import shown

# Seen by a sandboxed process, read-only; nothing else of the host is.
SYSTEM_FOLDERS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc")
# The probe's budget, a guard against a hang only: on a loaded or emulated machine the box's
# start alone has taken more than a second, and a probe ended at its budget read as no box.
PROBE_TICKS = 546  # 30 s.
HOW_TO_FIX = ("install bubblewrap (apt-get install bubblewrap) and let users make namespaces "
              "(sysctl kernel.unprivileged_userns_clone=1, and on Ubuntu "
              "kernel.apparmor_restrict_unprivileged_userns=0), or judge without it with "
              "--no-sandbox (solutions then run as you, with all your rights)")


def write_arguments(path: str, arguments: List[str]) -> None:
    """A command as kit-exec reads one: each argument ended by a NUL byte."""
    with open(path, "wb") as file:
        file.write(b"".join(os.fsencode(argument) + b"\0" for argument in arguments))


@dataclasses.dataclass
class Bind:
    host: str
    inside: str
    writable: bool = False
    once: bool = False  # Given to one box only (a run's output): no copy of it is kept.


@dataclasses.dataclass
class Contained:
    """A process prepared to start in the box: kit-exec's environment, its group, and the box
    user it runs as, with what it was lent and the copies made for it alone."""
    env: Dict[str, str]
    group: Optional[Group]
    status: str
    users: Optional[BoxUsers] = None
    identity: Optional[Identity] = None
    lent: List[Lent] = dataclasses.field(default_factory=list)
    copies: List[str] = dataclasses.field(default_factory=list)

    def usage(self) -> Usage:
        """What the process used, once it has ended; a KitFailure when kit-exec could not put
        it in its group, which nothing may run without."""
        words = status_words(self.status)
        if words[:1] == ["failed"] and words[2:3] and words[2].endswith("/cgroup.procs"):
            raise KitFailure(f"kit-exec could not join the group {shown(words[2])} "
                             f"({kit_exec_failure(self.status).rsplit(': ', 1)[-1]}): the "
                             "session's groups must stay kit-judge's; if something else manages "
                             "them (systemd, a container tool), run kit-judge in a group "
                             "delegated to it")
        return self.group.usage() if self.group is not None else Usage()

    def finish(self) -> None:
        """Once the process has ended: its group removed with whatever is left in it, what it
        was lent taken back, and its box user free for another box."""
        if self.group is not None:
            self.group.remove()
            self.group = None
        for lent in self.lent:
            lent.take_back()
        self.lent = []
        for copy in self.copies:
            remove_tree(copy)
        self.copies = []
        if self.users is not None and self.identity is not None:
            self.users.give_back(self.identity)
            self.identity = None


def passed_on(names: List[str]) -> Dict[str, str]:
    """The variables of --env NAME that this process has, with their values here."""
    return {name: os.environ[name] for name in names if name in os.environ}


class Sandbox:
    def __init__(self, kit_exec: str, tiklim: str, scratch: str, enabled: bool,
                 passed: Dict[str, str], users: Optional[BoxUsers] = None,
                 cgroups: Optional[Cgroups] = None) -> None:
        """USERS: the box users, when this process is root. CGROUPS: the session's groups, made
        before any other process of the session is (see Cgroups), else here."""
        self.kit_exec = kit_exec
        self.bwrap: Optional[str] = None
        self.system: List[str] = []
        self.sizes = False  # Whether this bwrap can bound the size of a tmpfs.
        self.passed = passed  # The variables of --env, with their values.
        self.scratch = scratch
        self.environments: Dict[str, str] = {}  # The environment files, by HOME.
        self.lock = threading.Lock()
        self.users: Optional[BoxUsers] = None
        self.view: Optional[BoxView] = None
        self.cgroups = cgroups or Cgroups()
        if not self.cgroups.version:
            warn(f"no memory cgroup can be used ({self.cgroups.reason}): memory is limited per "
                 "process by RLIMIT_AS, a weaker limit")
        if not enabled:
            warn("--no-sandbox: solutions, builds and checkers run without the sandbox")
            return
        bwrap = shutil.which("bwrap")
        if bwrap is None:
            self.refuse("bwrap is not installed")
        assert bwrap is not None
        self.system = self.system_arguments()
        if users is not None:
            self.users, self.view = users, BoxView(users.group)
        failure = self.probe(bwrap, tiklim, scratch)
        if failure:
            self.refuse(f"bwrap does not work here ({failure})")
        self.bwrap = bwrap
        if not self.cgroups.version:  # Only then are the private folders bounded by size.
            help_text = subprocess.run([bwrap, "--help"], capture_output=True, text=True).stdout
            self.sizes = "--size" in help_text

    def refuse(self, why: str) -> None:
        self.close()
        raise UsageError(f"the sandbox cannot be used: {why}; {HOW_TO_FIX}")

    def probe(self, bwrap: str, tiklim: str, scratch: str) -> str:
        """Why a run in the sandbox, under Tiklim as the solutions run, fails; "" when it works."""
        true = shutil.which("true") or "/bin/true"
        folder = tempfile.mkdtemp(dir=scratch)
        os.symlink(self.kit_exec, os.path.join(folder, "kit-exec"))
        env = dict(os.environ, KIT_EXEC_STATUS=os.path.join(folder, "status"),
                   KIT_EXEC_SANDBOX=os.path.join(folder, "sandbox"))
        contained = Contained({}, None, "", self.users)
        if self.users is not None:
            contained.identity = self.users.take()
            env["KIT_EXEC_USER"] = contained.identity.for_kit_exec()
        try:
            kit_exec = self.bound(Bind(self.kit_exec, "/kit/kit-exec"), contained)
            write_arguments(os.path.join(folder, "sandbox"),
                            [bwrap] + self.system + ["--ro-bind", kit_exec, "/kit/kit-exec",
                                                     "--", "/kit/kit-exec", true])
            probe = subprocess.run([tiklim, f"{PROBE_TICKS}T", "kit-exec"], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, start_new_session=True)
        finally:
            contained.finish()
        with open(os.path.join(folder, "status"), "rb") as file:
            ended = file.read().decode(errors="replace").strip()
        remove_tree(folder)
        if ended.startswith("exit 0"):
            return ""
        reason = probe.stderr.decode(errors="replace").strip().splitlines()
        why = reason[0] if reason else f"Tiklim status {probe.returncode}, {ended or 'no status'}"
        if not reason and not ended and probe.returncode == 0:
            why = f"the box did not start within its budget of {PROBE_TICKS} ticks"
        if contained.users is not None:
            return f"as the box user {env['KIT_EXEC_USER'].split()[0]}: {why}"
        return why

    @staticmethod
    def system_arguments() -> List[str]:
        # kit-exec is process 1 of the box, which it keeps undumpable: bwrap's own would hold
        # the run's files where a solution could reach them, through /proc/1/fd.
        arguments = ["--unshare-all", "--die-with-parent", "--as-pid-1", "--cap-drop", "ALL"]
        for folder in SYSTEM_FOLDERS:
            if os.path.islink(folder):
                arguments += ["--symlink", os.readlink(folder), folder]
            elif os.path.isdir(folder):
                arguments += ["--ro-bind", folder, folder]
        # /proc/sys read-only: what the box's own namespaces would let it change, too.
        return arguments + ["--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys",
                            "--dev", "/dev"]

    def tmpfs(self, inside: str, limits: Limits) -> List[str]:
        """A private tmpfs: counted in the memory cgroup, or bounded apart without one."""
        if self.cgroups.version or not self.sizes:
            return ["--tmpfs", inside]
        return ["--size", str(limits.memory), "--tmpfs", inside]

    def bound(self, bind: Bind, contained: Contained) -> str:
        """The host's side of BIND for the box of CONTAINED: as it is, or, for a box user, what
        that user can reach (see box_view)."""
        if self.view is None or contained.identity is None:
            return bind.host
        if bind.writable:
            lent = self.view.lend(bind.host, contained.identity)
            contained.lent.append(lent)
            return lent.bound
        return self.view.readable(bind.host, bind.once, contained.copies)

    def bwrap_command(self, command: List[str], binds: List[Bind], chdir: str,
                      limits: Limits, contained: Contained) -> List[str]:
        assert self.bwrap is not None
        arguments = [self.bwrap] + self.system
        for private in ("/tmp", "/dev/shm"):
            arguments += self.tmpfs(private, limits)
        if not any(bind.inside == chdir for bind in binds):
            arguments += self.tmpfs(chdir, limits)
        arguments += ["--ro-bind", self.bound(Bind(self.kit_exec, "/kit/kit-exec"), contained),
                      "/kit/kit-exec"]
        for bind in binds:
            arguments += ["--bind" if bind.writable else "--ro-bind",
                          self.bound(bind, contained), bind.inside]
        # Nothing but the private folders is writable.
        return arguments + ["--remount-ro", "/dev", "--remount-ro", "/", "--chdir", chdir,
                            "--", "/kit/kit-exec"] + command

    def prepare(self, folder: str, command: List[str], binds: List[Bind], chdir: str,
                limits: Limits, home: str, label: str) -> Contained:
        """What starts COMMAND (with the paths it has in the box) through kit-exec in the box,
        in CHDIR (a bind, or else a private tmpfs), its files kept in FOLDER named after
        LABEL ("" for a run: status, sandbox, ...). Without the sandbox, the binds' paths in
        COMMAND and CHDIR are their hosts'."""
        prefix = f"{label}-" if label else ""
        status = os.path.join(folder, f"{prefix}status")
        env = {"KIT_EXEC_STATUS": status}
        env["KIT_EXEC_ENV"] = self.environment_file(folder, label, home)
        by_cgroup = self.cgroups.version != 0
        env["KIT_EXEC_LIMITS"] = limits.for_kit_exec(
            by_rlimit_as=not by_cgroup, by_rlimit_nproc=not self.cgroups.limits_processes())
        contained = Contained(env, None, status, self.users)
        try:
            if self.bwrap:
                if self.users is not None:
                    contained.identity = self.users.take()
                    env["KIT_EXEC_USER"] = contained.identity.for_kit_exec()
                write_arguments(os.path.join(folder, f"{prefix}sandbox"),
                                self.bwrap_command(command, binds, chdir, limits, contained))
                env["KIT_EXEC_SANDBOX"] = os.path.join(folder, f"{prefix}sandbox")
            else:
                write_arguments(os.path.join(folder, f"{prefix}command"),
                                [on_host(argument, binds) for argument in command])
                env["KIT_EXEC_JOB"] = os.path.join(folder, f"{prefix}command")
                env["KIT_EXEC_DIR"] = on_host(chdir, binds)
            if by_cgroup:
                contained.group = self.cgroups.make(limits.memory, limits.processes)
                env["KIT_EXEC_CGROUPS"] = ":".join(contained.group.procs_files())
        except BaseException:
            contained.finish()
            raise
        return contained

    def environment_file(self, folder: str, label: str, home: str) -> str:
        """The file of the whole environment of the process: in the box, where HOME is one of
        a few folders, written once a session; else in FOLDER."""
        environment = dict(ENVIRONMENT, HOME=home, **self.passed)
        if not self.bwrap and MARK in os.environ:
            # Outside the box, no namespace ends what the process leaves when the tool is
            # killed: the guardian finds it by this mark.
            environment[MARK] = os.environ[MARK]
        entries = [f"{name}={value}" for name, value in environment.items()]
        if not self.bwrap:
            path = os.path.join(folder, f"{label}-environment" if label else "environment")
            write_arguments(path, entries)
            return path
        with self.lock:
            if home not in self.environments:
                # Named by the process too: each judging process writes its own.
                path = os.path.join(self.scratch,
                                    f"environment-{os.getpid()}-{len(self.environments)}")
                write_arguments(path, entries)
                self.environments[home] = path
            return self.environments[home]

    def close(self) -> None:
        self.cgroups.remove()
        if self.view is not None:
            self.view.close()
            self.view = None


def run_timed(processes: Processes, kit_exec: str, contained: Contained,
              timeout: Optional[float], **files: Any) -> Tuple[int, bool]:
    """Starts what CONTAINED prepares, with FILES as its standard input and output; its exit
    status, and whether it was ended at TIMEOUT seconds."""
    process = processes.start([kit_exec], env=contained.env, **files)
    timed_out = False
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        processes.end(process)
    return processes.finish(process), timed_out


def tool_binds(folders: Tuple[str, ...]) -> List[Bind]:
    """The host's FOLDERS that an interpreter outside the system folders needs, read-only at
    their own paths."""
    return [Bind(folder, folder) for folder in folders]


def on_host(path: str, binds: List[Bind]) -> str:
    """PATH as the host has it: a bind's path, or one inside a bind's folder, is its host's."""
    for bind in binds:
        if path == bind.inside or path.startswith(bind.inside + "/"):
            return bind.host + path[len(bind.inside):]
    return path


def status_words(path: str) -> List[str]:
    try:
        with open(path, "rb") as file:
            return file.read(4096).decode(errors="replace").split()
    except FileNotFoundError:
        return []


class Ending(enum.Enum):
    """How kit-exec saw its command end, the first word of its status file."""
    EXIT = "exit"  # Its exit status, CPU microseconds, peak KiB, standard error's bytes.
    SIGNAL = "signal"  # The signal, and the same figures.
    NOSTART = "nostart"  # It could not be started: the errno.
    FAILED = "failed"  # kit-exec itself failed: the errno, then the stage.


def read_status(path: str) -> Tuple[Optional[Ending], List[int]]:
    """How kit-exec saw its command end: the kind and the numbers; (None, []) without a
    status. For a failure of kit-exec's own, (Ending.FAILED, [ERRNO])."""
    words = status_words(path)
    if words[:1] == ["failed"]:
        words = words[:2]
    kinds = {ending.value: ending for ending in Ending}
    if (not words or words[0] not in kinds or
            not all(word.lstrip("-").isdigit() for word in words[1:])):
        return None, []
    return kinds[words[0]], [int(word) for word in words[1:]]


def kit_exec_failure(path: str) -> str:
    """The step at which kit-exec failed and why, from a "failed ERRNO STAGE" status."""
    words = status_words(path)
    number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
    return f"kit-exec failed: {shown(' '.join(words[2:]) or '?')}: {os.strerror(number)}"
