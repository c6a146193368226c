"""The host users the box runs as when kit-judge runs as root, so that no run, build or checker
is ever the host's root: a uid, with the gid of the same number, for each parallel slot, and one
more gid, the session's, which alone may read what the session lays out for its boxes. The ids
come from a range that no account of the host has (--box-uids; they are never added to the
host's files). A session claims its ids by locks in /run/kit-judge/, which its guardian holds
too until everything that ran as them is gone. A range that the host's user, group or
subordinate id files name, or that someone else's process runs as, is refused: a box sharing its
uid with another process could be reached by it, and reach it.

One BoxUsers serves a whole process: the runs of a local session, or a cluster worker's."""

import argparse
import dataclasses
import errno
import fcntl
import grp
import os
import pwd
import queue
import re
import time
from typing import Dict, List, Optional, Tuple

from .errors import KitFailure, UsageError

DEFAULT_RANGE = (1900000000, 1900009999)  # Beyond the ranges systemd and containers take.
LOCKS = "/run/kit-judge"
HOLDERS_GRACE = 2.0  # Seconds for the boxes of a session just killed to be gone.
REMEDY = ("give kit-judge a range of ids that nothing else on this machine uses, with --box-uids "
          "FIRST-LAST or KIT_JUDGE_BOX_UIDS=FIRST-LAST: each root that judges at once on "
          "this machine (a container's, a chroot's) needs one of its own")


def id_range(text: str) -> Tuple[int, int]:
    """--box-uids FIRST-LAST."""
    match = re.fullmatch(r"(\d+)-(\d+)", text)
    if not match or not 1000 <= int(match.group(1)) <= int(match.group(2)) < (1 << 32) - 2:
        raise argparse.ArgumentTypeError(
            f"--box-uids {text}: not a range of ids FIRST-LAST (from 1000, below 4294967294)")
    return int(match.group(1)), int(match.group(2))


@dataclasses.dataclass(frozen=True)
class Identity:
    """What one box runs as: its uid and gid, and the session's gid beside them."""
    uid: int
    gid: int
    group: int

    def for_kit_exec(self) -> str:
        """KIT_EXEC_USER."""
        return f"{self.uid} {self.gid} {self.group}"


class BoxUsers:
    """The ids a process has claimed: the session's group, and one identity a slot."""

    def __init__(self, group: int, uids: List[int], locks: List[int]) -> None:
        self.group = group
        self.locks = locks  # Descriptors of the lock files, held for the process's life.
        self.free: "queue.Queue[Identity]" = queue.Queue()
        for uid in uids:
            self.free.put(Identity(uid, uid, group))
        self.lent = False  # In a judging process: only the identities lent with each run.

    def take(self) -> Identity:
        """A slot's identity, once one is free: a process of a slot holds at most one. Lent
        ones are there, or it is a fault: none would come."""
        if self.lent:
            try:
                return self.free.get_nowait()
            except queue.Empty:
                raise KitFailure("no box user lent for a box of this run") from None
        return self.free.get()

    def give_back(self, identity: Identity) -> None:
        """IDENTITY, once nothing runs as it any more."""
        self.free.put(identity)

    def lend_only(self) -> None:
        """In a judging process (judging_processes): the identities the session lends it with
        each run, and no other; the session's locks are the session's to let go."""
        self.lent, self.locks = True, []
        self.given_back()

    def given_back(self) -> List[Identity]:
        """Those free here, taken out: what a judging process gives back after a run."""
        free = []
        while not self.free.empty():
            free.append(self.free.get_nowait())
        return free

    def close(self) -> None:
        for descriptor in self.locks:
            os.close(descriptor)
        self.locks = []


def box_users(ids: Tuple[int, int], slots: int) -> Optional[BoxUsers]:
    """The ids of SLOTS boxes from the range IDS, claimed; None when this process is not root,
    whose boxes run as it in a user namespace. A UsageError names why the range cannot be used."""
    if os.geteuid() != 0:
        return None
    first, last = ids
    shown = f"the box ids {first}-{last}"
    named = named_ids(first, last)
    if named:
        raise UsageError(f"{shown} are not free: {named}; {REMEDY}")
    folder = lock_folder()
    locks: List[int] = []
    taken: List[int] = []
    try:
        foreign = foreign_processes(first, last, folder)
        if foreign:
            raise UsageError(f"{shown} are in use: {foreign}; {REMEDY}")
        for number in range(first, last + 1):
            if len(taken) == slots + 1:
                break
            lock = try_lock(folder, number)
            if lock is None:
                continue  # Another session's.
            locks.append(lock)
            taken.append(number)
        if len(taken) < slots + 1:
            raise UsageError(f"{shown} give {len(taken)} free ids, and {slots + 1} are needed "
                             f"(-j {slots} and the session's group): other kit-judge sessions "
                             f"hold the rest; {REMEDY} (a wider one)")
    except BaseException:
        for lock in locks:
            os.close(lock)
        raise
    return BoxUsers(taken[0], taken[1:], locks)


def named_ids(first: int, last: int) -> str:
    """The first user, group or subordinate range of the host files within FIRST..LAST, or ""."""
    for user in pwd.getpwall():
        if first <= user.pw_uid <= last:
            return f"uid {user.pw_uid} is the user {user.pw_name}"
    for group in grp.getgrall():
        if first <= group.gr_gid <= last:
            return f"gid {group.gr_gid} is the group {group.gr_name}"
    for path in ("/etc/subuid", "/etc/subgid"):
        try:
            with open(path) as file:
                lines = file.read().splitlines()
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split(":")
            if len(fields) == 3 and fields[1].isdigit() and fields[2].isdigit():
                start, count = int(fields[1]), int(fields[2])
                if start <= last and first < start + count:
                    return f"{path} gives {fields[0]} the ids {start}-{start + count - 1}"
    return ""


def lock_folder() -> str:
    """/run/kit-judge/, made by root for root alone; refused when anyone else could write it."""
    try:
        os.mkdir(LOCKS, 0o700)
    except FileExistsError:
        pass
    except OSError as error:
        raise UsageError(f"{LOCKS}: {error.strerror}: the box ids are claimed there") from error
    status = os.lstat(LOCKS)
    if not os.path.isdir(LOCKS) or os.path.islink(LOCKS) or status.st_uid != 0 or (
            status.st_mode & 0o022):
        raise UsageError(f"{LOCKS} is not a folder that only root can write: remove it")
    return LOCKS


def try_lock(folder: str, number: int) -> Optional[int]:
    """The descriptor of NUMBER's lock file, locked; None when another session holds it."""
    descriptor = os.open(os.path.join(folder, f"{number}.lock"),
                         os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        os.close(descriptor)
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return None
        raise
    return descriptor


def process_ids(first: int, last: int) -> Dict[int, str]:
    """The ids within FIRST..LAST that a living process runs as (any of its uids and gids), each
    with one such process, named by its pid, its name and its state. A zombie is not one: it has
    ended, and only waits for its parent."""
    found: Dict[int, str] = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            descriptor = os.open(f"/proc/{name}/status", os.O_RDONLY | os.O_CLOEXEC)
            try:
                status = os.read(descriptor, 8192).decode(errors="replace")
            finally:
                os.close(descriptor)
        except OSError:
            continue  # Gone.
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        state = fields.get("State", "").split()
        if not state or state[0] in ("Z", "X"):
            continue
        for word in fields.get("Uid", "").split() + fields.get("Gid", "").split():
            if first <= int(word) <= last:
                found.setdefault(int(word), f"{name} ({fields.get('Name', '').strip()}, "
                                 f"{' '.join(state)})")
    return found


def foreign_processes(first: int, last: int, folder: str) -> str:
    """A process that runs as an id of the range that no kit-judge session holds, or "". The
    boxes of a session just killed take a moment to go after its locks: they are given it."""
    deadline = time.monotonic() + HOLDERS_GRACE
    while True:
        unheld = {}
        for number, process in process_ids(first, last).items():
            lock = try_lock(folder, number)
            if lock is not None:
                os.close(lock)
                unheld[number] = process
        if not unheld or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    for number, process in sorted(unheld.items()):
        return (f"process {process} runs as id {number}, and no kit-judge session holds it"
                f"{elsewhere(process.split()[0])}")
    return ""


def elsewhere(pid: str) -> str:
    """Where process PID runs, when it is in another root or mount namespace than this one:
    there a kit-judge session claims its ids in a /run/kit-judge that this one cannot see."""
    try:
        root = os.readlink(f"/proc/{pid}/root")
        namespace = os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return ""  # Gone, or not ours to read.
    where = (f"the root {root}" if root != "/" else
             "another mount namespace" if namespace != os.readlink("/proc/self/ns/mnt") else "")
    return (f" (it runs in {where}, as a container's or a chroot's session would, whose claims "
            "are not seen here)" if where else "")
