"""What a box that runs as a box user (box_users) is given: the files bound into it are read by
that user, who must reach them (every folder above them searchable by others) and may read
them. A file or folder it cannot is copied once into the session's view, a folder that only root
and the session's group may enter, readable by that group; a folder the box writes in is lent
to the box's user for its run (or a copy of it, where the user cannot reach it) and taken back
after it, everything in it then the organiser's."""

import itertools
import os
import shutil
import stat
import tempfile
import threading
from typing import Dict, List, Optional

from .box_users import Identity
from .cleanup import remove_tree, temporary_folder
from .errors import UsageError


def searchable_above(path: str) -> bool:
    """Whether every folder above PATH (PATH's too, for a folder) lets others pass."""
    folder = os.path.dirname(os.path.realpath(path))
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return False
        if folder == "/":
            return True
        folder = os.path.dirname(folder)


def readable_by_others(path: str) -> bool:
    """Whether others may read PATH, and all of it for a folder, and run what its owner may."""
    def open_to_others(mode: int) -> bool:
        needed = stat.S_IROTH | (stat.S_IXOTH if mode & stat.S_IXUSR else 0)
        return mode & needed == needed

    if not os.path.isdir(path):
        return open_to_others(os.stat(path).st_mode)
    for top, folders, files in os.walk(path):
        for name in [""] + folders + files:
            mode = os.lstat(os.path.join(top, name)).st_mode
            if not stat.S_ISLNK(mode) and not open_to_others(mode):
                return False
    return True


def copy_tree(source: str, target: str) -> None:
    """SOURCE to TARGET, a file or a whole folder: folders, regular files and links (as links);
    nothing else (a pipe, a device), which a box may have left to hold up the copy."""
    mode = os.lstat(source).st_mode
    if stat.S_ISLNK(mode):
        os.symlink(os.readlink(source), target)
    elif stat.S_ISREG(mode):
        shutil.copyfile(source, target, follow_symlinks=False)
        os.chmod(target, stat.S_IMODE(mode) & 0o777)  # Never a set-user-ID file of root's.
    elif stat.S_ISDIR(mode):
        os.mkdir(target, 0o700)
        for name in os.listdir(source):
            copy_tree(os.path.join(source, name), os.path.join(target, name))
        os.chmod(target, stat.S_IMODE(mode) & 0o777)


def own_tree(path: str, uid: int, gid: int, folder_mode: Optional[int] = None,
             file_mode: Optional[int] = None) -> None:
    """PATH and all it holds owned by UID and GID, links not followed, no file set-user-ID or
    set-group-ID; with the modes given, a file keeping its owner's execute bit in theirs."""
    entries = [path] if not os.path.isdir(path) or os.path.islink(path) else [
        os.path.join(top, name) for top, folders, files in os.walk(path)
        for name in [""] + folders + files]
    for entry in entries:
        os.chown(entry, uid, gid, follow_symlinks=False)
        mode = os.lstat(entry).st_mode
        if stat.S_ISDIR(mode) and folder_mode is not None:
            os.chmod(entry, folder_mode)
        elif stat.S_ISREG(mode) and (file_mode is not None or mode & 0o6000):
            kept = stat.S_IMODE(mode) & 0o777 if file_mode is None else (
                file_mode | (0o110 if mode & stat.S_IXUSR else 0))
            os.chmod(entry, kept)


def view_parent() -> str:
    """A temporary folder that box users can reach, for the view."""
    for candidate in (tempfile.gettempdir(), "/tmp", "/var/tmp"):
        if os.path.isdir(candidate) and searchable_above(os.path.join(candidate, "x")):
            return candidate
    raise UsageError("no temporary folder that the box's users can reach (every folder above "
                     "it searchable by others): set TMPDIR to one")


class Lent:
    """A folder (or a file) a box writes in, lent to its user: itself, or a copy of it."""

    def __init__(self, host: str, bound: str) -> None:
        self.host = host
        self.bound = bound

    def take_back(self) -> None:
        if self.bound == self.host:
            own_tree(self.host, os.getuid(), os.getgid())
            return
        if not os.path.isdir(self.host):  # A file lent alone.
            remove_tree(self.host)
            copy_tree(self.bound, self.host)
        else:
            for name in os.listdir(self.host):
                remove_tree(os.path.join(self.host, name))
            for name in os.listdir(self.bound):
                copy_tree(os.path.join(self.bound, name), os.path.join(self.host, name))
        remove_tree(self.bound)


class BoxView:
    """The session's view: the copies its boxes are given, in a folder of root and its group."""

    def __init__(self, group: int) -> None:
        self.group = group
        self.folder = temporary_folder("box-", view_parent())
        os.chown(self.folder, 0, group)
        os.chmod(self.folder, 0o710)
        self.copies: Dict[str, str] = {}  # By the host's path.
        self.lock = threading.Lock()
        self.numbers = itertools.count()

    def place(self, host: str) -> str:
        """A new place in the view for a copy of HOST."""
        # Named by the process too: each judging process makes its own.
        return os.path.join(self.folder,
                            f"{os.getpid()}-{next(self.numbers)}-{os.path.basename(host)}")

    def readable(self, host: str, once: bool, made: List[str]) -> str:
        """What is bound for HOST, read-only: HOST, or its copy that the session's group may
        read (made once a session, or for this box alone when ONCE, then named in MADE)."""
        if searchable_above(host) and readable_by_others(host):
            return host
        with self.lock:
            if not once and host in self.copies:
                return self.copies[host]
            copy = self.place(host)
            copy_tree(host, copy)
            own_tree(copy, 0, self.group, folder_mode=0o750, file_mode=0o640)
            if once:
                made.append(copy)
            else:
                self.copies[host] = copy
            return copy

    def lend(self, host: str, identity: Identity) -> Lent:
        """HOST, a folder or a file, lent to IDENTITY for a box to write in."""
        bound = host
        if not searchable_above(host):
            bound = self.place(host)
            copy_tree(host, bound)
        own_tree(bound, identity.uid, identity.gid)
        return Lent(host, bound)

    def close(self) -> None:
        remove_tree(self.folder)
