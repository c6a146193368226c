"""The work folder's lock: one session at a time in a folder, for a second one would remove the
first one's session folders under it. An advisory lock on a file of the folder, held until the
tool ends (however it ends: the kernel lets go of it), which names the process holding it."""

import fcntl
import os

from .errors import UsageError

LOCK_FILE = ".kit-judge.lock"


def lock_work_folder(folder: str) -> int:
    """The descriptor that holds FOLDER's lock; a UsageError naming the holder when another
    session holds it."""
    path = os.path.join(folder, LOCK_FILE)
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = os.read(descriptor, 32).decode(errors="replace").strip() or "unknown"
        os.close(descriptor)
        raise UsageError(f"{folder}: in use by another session of kit-judge (process {holder})")
    # The file stays: removing it would let a session lock a file that another has just made.
    os.ftruncate(descriptor, 0)
    os.write(descriptor, f"{os.getpid()}\n".encode())
    return descriptor
