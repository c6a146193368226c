"""What a worker or scheduler started as root gives up before it takes any client's code: it
becomes the unprivileged user --user names, keeping only what its sandbox needs, a control
group of its own in each hierarchy made and handed to that user beforehand (under systemd, a
scope that systemd delegates, as a root session asks for its own: delegation), in which the
user makes the groups of its runs. The groups that a worker
left are removed by the next start as root."""

import os
import pwd
from typing import List, Optional, Tuple

from . import delegation
from .cgroups import Cgroups, mounts, own_groups, read_text, remove_group, this_machine
from .errors import UsageError

V1_CONTROLLERS = ("memory", "pids", "cpuacct")


def account(name: str) -> pwd.struct_passwd:
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        raise UsageError(f"--user {name}: no such user") from None
    if entry.pw_uid == 0:
        raise UsageError(f"--user {name}: that is root")
    return entry


def drop_if_root(user: Optional[str], what: str, delegate: bool = False) -> None:
    """Run as root, this process becomes USER, with the control groups handed over if
    DELEGATE; run as anyone else, nothing to do (and no --user)."""
    if os.geteuid() != 0:
        if user is not None:
            raise UsageError("--user is for a start as root")
        return
    if user is None:
        raise UsageError(f"started as root: give --user NAME, an unprivileged user of the "
                         f"{what}'s own (adduser --system --group kit-judge), for the clients' "
                         "code to run as")
    entry = account(user)
    if delegate:
        delegate_groups(entry.pw_uid, entry.pw_gid)
    os.setgroups([])
    os.setgid(entry.pw_gid)
    os.setuid(entry.pw_uid)  # From root to another user: every capability goes with it.
    if os.getuid() == 0 or os.geteuid() == 0:
        raise UsageError(f"--user {user}: still root after the change")
    os.environ.update(HOME=entry.pw_dir, USER=entry.pw_name, LOGNAME=entry.pw_name)


def delegate_groups(uid: int, gid: int) -> List[str]:
    """A group of this process's own under its group in each hierarchy the runs use, owned by
    UID, with this process in it; the groups made."""
    made: List[str] = []
    where, own = mounts(), own_groups()
    if "" in where and "" in own:  # As the runs' groups: v2 where it has the memory controller.
        base = os.path.join(where[""], own[""].lstrip("/"))
        controllers = os.path.join(base, "cgroup.controllers")
        if os.path.exists(controllers) and "memory" in read_text(controllers).split():
            return [delegate_v2(base, uid, gid)]
    machine = this_machine()
    if ("memory" in where and machine.systemd and
            not delegation.delegated(machine.systemd_group())):
        # Of v1 too, systemd leaves alone only the groups it delegates (see delegation).
        failure = delegation.move_into_scope()
        if failure:
            raise UsageError(f"no control group for the worker's runs: {failure}")
        own = own_groups()
    for controller in V1_CONTROLLERS:
        if controller in where and controller in own:
            base = os.path.join(where[controller], own[controller].lstrip("/"))
            if os.access(base, os.W_OK):
                remove_stale_workers(base, "cgroup.procs")
                made.append(hand_over(base, uid, gid, ("tasks", "cgroup.procs")))
    return made


V2_FILES = ("cgroup.procs", "cgroup.subtree_control", "cgroup.threads")


def delegate_v2(base: str, uid: int, gid: int) -> str:
    """Under systemd, a scope of its own that systemd delegates (as a session's group is asked
    for), handed to UID; elsewhere, a group made under BASE."""
    if delegation.under_systemd():
        failure = delegation.move_into_scope()
        if failure:
            raise UsageError(f"no control group for the worker's runs: {failure}")
        scope = os.path.join(mounts()[""], own_groups()[""].lstrip("/"))
        for name in ("",) + V2_FILES:
            os.chown(os.path.join(scope, name) if name else scope, uid, gid)
        return scope
    remove_stale_workers(base, "cgroup.kill")
    Cgroups.enable_v2(base)  # Moves this process into a leaf if it must.
    return hand_over(base, uid, gid, V2_FILES)


def remove_stale_workers(base: str, kill: str) -> None:
    """The groups under BASE of workers whose process is gone, and the groups their sessions
    left in them, innermost first."""
    for name in os.listdir(base):
        number = name[len("kit-judge-"):-len("-worker")]
        if not (name.startswith("kit-judge-") and name.endswith("-worker") and
                number.isdigit()) or os.path.exists(f"/proc/{number}"):
            continue
        try:
            for folder, _, _ in os.walk(os.path.join(base, name), topdown=False):
                remove_group(folder, kill)
        except OSError:
            pass  # Another start's cleaning.


def hand_over(base: str, uid: int, gid: int, files: Tuple[str, ...]) -> str:
    group = os.path.join(base, f"kit-judge-{os.getpid()}-worker")
    os.makedirs(group, exist_ok=True)
    for name in ("",) + files:
        path = os.path.join(group, name) if name else group
        if os.path.exists(path):
            os.chown(path, uid, gid)
    with open(os.path.join(group, "cgroup.procs"), "w") as procs:
        procs.write(str(os.getpid()))
    return group
