"""The control groups that hold each run, build and checker with its whole process tree: they
limit its memory and its processes and measure its CPU time and peak memory. cgroup v2 where
the memory controller is bound to it, else the memory, pids and cpuacct hierarchies of cgroup
v1; the session's groups are made under the ones kit-judge runs in (under systemd, in a scope
it delegates: delegation), and removed at its end. Where none can be used, the reason says what
would make them work on this machine."""

import dataclasses
import errno
import itertools
import os
import signal
import time
from typing import Dict, List, Optional

from . import delegation
from .errors import KitFailure


@dataclasses.dataclass
class Usage:
    cpu_ms: Optional[int] = None
    memory_kib: Optional[int] = None
    out_of_memory: bool = False  # The kernel ended a process of the tree for the memory limit.
    processes_refused: bool = False  # A fork was refused at the process limit.


# Without Python's buffered files: a run reads and writes a few of these, and they are small.
def read_text(path: str) -> str:
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        return os.read(fd, 65536).decode()
    finally:
        os.close(fd)


def write_text(path: str, text: str) -> None:
    fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def keyed(path: str) -> Dict[str, int]:
    """A flat keyed file of cgroups ("name number" lines); none when the file is not there, as
    the files of a controller a group does not have."""
    values: Dict[str, int] = {}
    if not os.path.exists(path):
        return values
    for line in read_text(path).splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1].lstrip("-").isdigit():
            values[parts[0]] = int(parts[1])
    return values


def own_groups() -> Dict[str, str]:
    """This process's group in each hierarchy of /proc/self/cgroup, by controller ("" for v2)."""
    groups = {}
    for line in read_text("/proc/self/cgroup").splitlines():
        _, controllers, path = line.split(":", 2)
        for controller in controllers.split(",") if controllers else [""]:
            groups[controller] = path
    return groups


def mounts() -> Dict[str, str]:
    """Where each hierarchy is mounted, by controller ("" for v2)."""
    found: Dict[str, str] = {}
    for line in read_text("/proc/self/mountinfo").splitlines():
        fields = line.split()
        separator = fields.index("-")
        kind, root, point = fields[separator + 1], fields[3], fields[4]
        if root != "/":
            continue
        if kind == "cgroup2":
            found.setdefault("", point)
        elif kind == "cgroup":
            for option in fields[separator + 3].split(","):
                found.setdefault(option, point)
    return found


@dataclasses.dataclass(frozen=True)
class Machine:
    """What decides which groups can hold the runs here: the hierarchies mounted (mounts) and
    this process's group in each (own_groups), by controller; whether it runs as root; whether
    systemd manages the machine."""
    mounted: Dict[str, str]
    own: Dict[str, str]
    root: bool
    systemd: bool

    def memory_version(self) -> int:
        """The version of cgroup whose hierarchy has the memory controller, 0 for none: the
        kernel binds a controller to one hierarchy, v1's where one is mounted with it."""
        if "memory" in self.mounted:
            return 1
        v2 = self.mounted.get("")
        if v2 is not None and "memory" in read_text(f"{v2}/cgroup.controllers").split():
            return 2
        return 0

    def legacy_systemd(self) -> bool:
        """Whether systemd runs here on its cgroup v1 hierarchies (legacy or hybrid mode), where
        it passes no controller of cgroup v2 on to any group."""
        return self.systemd and "name=systemd" in self.mounted

    def systemd_group(self) -> str:
        """This process's group in the hierarchy systemd tracks its units in, where it marks the
        groups it delegates: cgroup v2's, or v1's name=systemd in legacy mode."""
        for hierarchy in ("", "name=systemd"):
            if hierarchy in self.mounted and hierarchy in self.own:
                return os.path.join(self.mounted[hierarchy], self.own[hierarchy].lstrip("/"))
        return ""


def this_machine() -> Machine:
    return Machine(mounts(), own_groups(), os.geteuid() == 0, delegation.under_systemd())


def read_only(path: str) -> bool:
    return bool(os.statvfs(path).f_flag & os.ST_RDONLY)


def no_memory_controller(machine: Machine) -> str:
    """Why no hierarchy here has the memory controller, and what would give one."""
    if not machine.mounted:
        return ("no cgroup hierarchy is mounted here (as in a container without one): mount "
                "cgroup2, writable, with a group of kit-judge's own")
    if "" in machine.mounted:
        return ("the memory controller is in no cgroup hierarchy here, cgroup v2's included (a "
                "container's host may not pass it on, or the kernel lack it): kit-judge needs "
                "a group with it")
    return "no cgroup v1 memory hierarchy is mounted here, and no cgroup v2 one"


def hybrid_remedy() -> str:
    """What gives systemd's default of cgroup v2 alone, where it runs on v1's hierarchies."""
    forced = [word for word in read_text("/proc/cmdline").split()
              if word.startswith("systemd.unified_cgroup_hierarchy=")]
    return ("boot the machine with cgroup v2 alone" +
            (f" (without {forced[0]} on the kernel's command line)" if forced else
             " (systemd.unified_cgroup_hierarchy=1 on the kernel's command line)"))


def remove_group(path: str, kill: str) -> None:
    """Removes the group at PATH once the processes in it are gone, ending any left."""
    for attempt in range(200):
        try:
            os.rmdir(path)
            return
        except FileNotFoundError:
            return
        except OSError as error:
            if error.errno != errno.EBUSY:
                raise
        if kill == "cgroup.kill":  # v2; v1 has only the list of its processes.
            write_text(os.path.join(path, "cgroup.kill"), "1")
        else:
            for pid in read_text(os.path.join(path, "cgroup.procs")).split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        time.sleep(0.001 * min(attempt + 1, 20))
    os.rmdir(path)


def remove_stale(base: str) -> None:
    """The groups under BASE of kit-judge sessions whose process is gone (ended by SIGKILL),
    this process's number among them: it has made none yet."""
    for name in os.listdir(base):
        number = name[len("kit-judge-"):].split("-")[0]
        if not name.startswith("kit-judge-") or not number.isdigit() or (
                os.path.exists(f"/proc/{number}") and int(number) != os.getpid()):
            continue
        session = os.path.join(base, name)
        kill = "cgroup.kill" if os.path.exists(os.path.join(session, "cgroup.kill")) else ""
        try:
            for run in os.listdir(session):
                if os.path.isdir(os.path.join(session, run)):
                    remove_group(os.path.join(session, run), kill)
            os.rmdir(session)
        except OSError:
            pass  # Another session's cleaning, or a group that is not ours to remove.


def limited_by(version: int) -> str:
    """How a run's memory is held to its limit with groups of VERSION (0: none)."""
    return {2: "cgroup v2", 1: "cgroup v1"}.get(version, RLIMIT)


RLIMIT = "rlimit (RLIMIT_AS)"


class Group:
    """One run's group: the folders it joins in each hierarchy and its figures after the run."""

    def __init__(self, folders: Dict[str, str], version: int) -> None:
        self.folders = folders  # By controller; for v2 one folder under "".
        self.version = version

    def procs_files(self) -> List[str]:
        return [os.path.join(folder, "cgroup.procs") for folder in self.folders.values()]

    def usage(self) -> Usage:
        if self.version == 2:
            folder = self.folders[""]
            events = keyed(os.path.join(folder, "memory.events"))
            peak = os.path.join(folder, "memory.peak")
            return Usage(
                cpu_ms=keyed(os.path.join(folder, "cpu.stat"))["usage_usec"] // 1000,
                memory_kib=int(read_text(peak)) // 1024 if os.path.exists(peak) else None,
                out_of_memory=events.get("oom_kill", 0) > 0,
                processes_refused=keyed(os.path.join(folder, "pids.events")).get("max", 0) > 0)
        usage = Usage()
        memory = self.folders["memory"]
        usage.memory_kib = int(read_text(os.path.join(memory, "memory.max_usage_in_bytes"))) // 1024
        usage.out_of_memory = keyed(os.path.join(memory, "memory.oom_control")).get(
            "oom_kill", 0) > 0
        if "cpuacct" in self.folders:
            usage.cpu_ms = int(read_text(os.path.join(self.folders["cpuacct"],
                                                      "cpuacct.usage"))) // 1000000
        if "pids" in self.folders:
            usage.processes_refused = keyed(os.path.join(self.folders["pids"],
                                                         "pids.events")).get("max", 0) > 0
        return usage

    def remove(self) -> None:
        kill = "cgroup.kill" if self.version == 2 else "cgroup.procs"
        for folder in self.folders.values():
            remove_group(folder, kill)


class Cgroups:
    """The session's groups; version 0 and a reason when none can be used."""

    def __init__(self, machine: Optional[Machine] = None) -> None:
        self.version = 0
        self.reason = ""
        self.session: Dict[str, str] = {}
        self.controllers: List[str] = []  # Of the runs' groups.
        self.swap_accounted = False  # Whether v1 limits memory and swap together.
        self.numbers = itertools.count(1)  # Of the runs' groups; next() is atomic.
        try:
            machine = machine or this_machine()
            version = machine.memory_version()
            if version == 2:
                self.reason = self.setup_v2(machine)
            elif version == 1:
                self.reason = self.setup_v1(machine)
            else:
                self.reason = no_memory_controller(machine)
        except OSError as error:
            self.remove()
            self.version, self.reason = 0, str(error)

    def setup_v2(self, machine: Machine) -> str:
        if machine.legacy_systemd():
            return ("the memory controller is cgroup v2's alone here (the kernel has no cgroup "
                    "v1 one), but systemd runs on the cgroup v1 hierarchies and passes no "
                    f"controller of v2 on; {hybrid_remedy()}")
        where, own = machine.mounted[""], machine.own.get("")
        if own is None:
            return "this process is in no group of cgroup v2"
        base = os.path.join(where, own.lstrip("/"))
        if os.path.basename(base) == f"kit-judge-{os.getpid()}-tool":
            base = os.path.dirname(base)  # Arranged already, by an earlier session of a worker.
        elif not self.usable_v2(base, machine.systemd):
            if not machine.systemd:
                if read_only(base):
                    return ("cgroup v2 is mounted read-only here (as in a container): mount it "
                            "writable, with a group of kit-judge's own")
                return (f"the cgroup v2 group {base} is not kit-judge's to use (not writable, or "
                        "holding other processes) and no systemd gives one: start kit-judge in "
                        "a writable group that holds no other process")
            failure = delegation.move_into_scope()
            if failure:
                return failure
            base = os.path.join(where, own_groups()[""].lstrip("/"))
        if "memory" not in read_text(os.path.join(base, "cgroup.controllers")).split():
            return f"no memory controller in the cgroup v2 group {base}; {delegation.remedy()}"
        try:
            self.enable_v2(base)
        except OSError as error:
            return f"cgroup v2 group {base}: {error.strerror}; {delegation.remedy()}"
        remove_stale(base)
        session = os.path.join(base, f"kit-judge-{os.getpid()}")
        os.mkdir(session)
        self.session, self.version = {"": session}, 2
        self.controllers = [name for name in ("memory", "pids") if name in
                            read_text(os.path.join(session, "cgroup.controllers")).split()]
        write_text(os.path.join(session, "cgroup.subtree_control"),
                   " ".join("+" + name for name in self.controllers))
        return ""

    @staticmethod
    def usable_v2(base: str, systemd: bool) -> bool:
        """Whether the group at BASE is kit-judge's to make groups in as it is: writable,
        holding no process but this one, and, under systemd, given away by it."""
        return (os.access(base, os.W_OK) and
                read_text(os.path.join(base, "cgroup.procs")).split() in ([], [str(os.getpid())])
                and (delegation.delegated(base) or not systemd))

    @staticmethod
    def enable_v2(base: str) -> None:
        """The memory and pids controllers for the groups under BASE. A group with processes
        cannot pass controllers on (unless it is the root): this process, the only one there
        (the guardian is forked later, into the same leaf), first moves into a leaf of its own
        under BASE."""
        available = read_text(os.path.join(base, "cgroup.controllers")).split()
        wanted = " ".join("+" + name for name in ("memory", "pids") if name in available)
        if read_text(os.path.join(base, "cgroup.procs")).split():
            leaf = os.path.join(base, f"kit-judge-{os.getpid()}-tool")
            os.makedirs(leaf, exist_ok=True)
            write_text(os.path.join(leaf, "cgroup.procs"), str(os.getpid()))
        write_text(os.path.join(base, "cgroup.subtree_control"), wanted)

    def setup_v1(self, machine: Machine) -> str:
        if "memory" not in machine.own:
            return "this process is in no group of the cgroup v1 memory hierarchy"
        own = machine.own
        if machine.systemd and not delegation.delegated(machine.systemd_group()):
            # systemd removes the empty groups it did not make and moves processes back into
            # its own, in the hierarchies of v1 (a service sits in its slice's cpuacct group,
            # trimmed whenever a unit such as a user's manager stops): only a group it
            # delegates is left alone.
            if not machine.root:
                return ("systemd passes no group of cgroup v1 on to a user (v1's are not safe "
                        f"to delegate); run kit-judge as root, or {hybrid_remedy()}")
            failure = delegation.move_into_scope()
            if failure:
                return failure
            own = own_groups()
        for controller in ("memory", "pids", "cpuacct"):
            if controller not in machine.mounted or controller not in own:
                continue
            base = os.path.join(machine.mounted[controller], own[controller].lstrip("/"))
            if not os.access(base, os.W_OK):
                if controller == "memory":
                    self.remove()
                    return self.v1_not_writable(base, machine)
                continue
            remove_stale(base)
            session = os.path.join(base, f"kit-judge-{os.getpid()}")
            os.mkdir(session)
            self.session[controller] = session
            self.controllers.append(controller)
        self.swap_accounted = os.path.exists(os.path.join(self.session["memory"],
                                                          "memory.memsw.limit_in_bytes"))
        self.version = 1
        return ""

    @staticmethod
    def v1_not_writable(base: str, machine: Machine) -> str:
        if read_only(base):
            return (f"the cgroup v1 memory group {base} is read-only (as in a container): "
                    "mount it writable, or run kit-judge on the host")
        return (f"the cgroup v1 memory group {base} is not writable: "
                + ("run kit-judge as root, or " if not machine.root else "")
                + "give it a writable memory group of its own")

    def make(self, memory: int, processes: int) -> Group:
        """A new group limited to MEMORY bytes (swap included) and PROCESSES processes."""
        # Named by the process too: each judging process makes its runs' groups.
        name = f"run-{os.getpid()}-{next(self.numbers)}"
        folders = {controller: os.path.join(session, name)
                   for controller, session in self.session.items()}
        group = Group(folders, self.version)
        try:
            for folder in folders.values():
                os.mkdir(folder)
            self.limit(group, memory, processes)
        except OSError as error:
            group.remove()
            gone = [folder for folder in self.session.values() if not os.path.isdir(folder)]
            if gone:
                raise KitFailure(f"the session's group {gone[0]} was removed by another program "
                                 "(the groups must stay kit-judge's): run kit-judge in a group "
                                 "delegated to it") from error
            raise
        return group

    def limit(self, group: Group, memory: int, processes: int) -> None:
        if self.version == 2:
            folder = group.folders[""]
            write_text(os.path.join(folder, "memory.max"), str(memory))
            swap = os.path.join(folder, "memory.swap.max")
            if os.path.exists(swap):
                write_text(swap, "0")
            if "pids" in self.controllers:
                write_text(os.path.join(folder, "pids.max"), str(processes))
            return
        memory_folder = group.folders["memory"]
        write_text(os.path.join(memory_folder, "memory.limit_in_bytes"), str(memory))
        if self.swap_accounted:
            write_text(os.path.join(memory_folder, "memory.memsw.limit_in_bytes"), str(memory))
        if "pids" in group.folders:
            write_text(os.path.join(group.folders["pids"], "pids.max"), str(processes))

    def limits_processes(self) -> bool:
        return "pids" in self.controllers

    def remove(self) -> None:
        """The session's groups, once every run's group is gone."""
        for folder in self.session.values():
            try:
                os.rmdir(folder)
            except OSError:
                pass
        self.session = {}

