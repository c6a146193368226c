"""A group for kit-judge to make the session's groups in, under systemd. On cgroup v2 the groups
a login, a service or cron starts kit-judge in belong to systemd (and to root, for a user), and
hold other processes, so that no controller can be passed on from them; on cgroup v1 systemd
removes the empty groups it did not make under its own, and moves processes back into its
own, wherever it has not delegated the group. kit-judge then asks systemd, over D-Bus with
busctl, for a transient scope of its own with Delegate=yes (the system's manager as root, the
user's manager otherwise; on v1, only root's gives the controllers' groups) and moves itself
into it, as `systemd-run --scope -p Delegate=yes` would start it there."""

import os
import shutil
import subprocess
import time

SCOPE_WAIT = 5.0  # Seconds for systemd to move this process into its new scope.
MANAGER = ["org.freedesktop.systemd1", "/org/freedesktop/systemd1",
           "org.freedesktop.systemd1.Manager"]


def under_systemd() -> bool:
    """Whether systemd manages this machine (as sd_booted tells it)."""
    return os.path.isdir("/run/systemd/system")


def delegated(group: str) -> bool:
    """Whether systemd gave the group at GROUP away, with Delegate=yes."""
    for name in ("trusted.delegate", "user.delegate"):
        try:
            if os.getxattr(group, name) == b"1":
                return True
        except OSError:
            pass
    return False


def scope_name() -> str:
    return f"kit-judge-{os.getpid()}.scope"


def in_scope() -> bool:
    """Whether this process is in its scope, in the hierarchy systemd tracks its units in
    (cgroup v2's, or v1's name=systemd in legacy mode)."""
    with open("/proc/self/cgroup") as file:
        return any(line.split(":", 2)[1] in ("", "name=systemd") and
                   line.rstrip("\n").endswith("/" + scope_name()) for line in file)


def remedy() -> str:
    if os.geteuid() == 0:
        return "run kit-judge in a group delegated to it (systemd-run --scope -p Delegate=yes)"
    return ("log in to a session that has a systemd user manager (ssh, su -l, machinectl shell), "
            "or run kit-judge as root")


def move_into_scope() -> str:
    """Moves this process into a new transient scope of systemd's, delegated to it; "" once in
    it, else why not, with what would make it work."""
    busctl = shutil.which("busctl")
    if busctl is None:
        return f"systemd's busctl is not installed to ask for a delegated group; {remedy()}"
    user = os.geteuid() != 0
    command = [busctl] + (["--user"] if user else []) + ["call", "--timeout=10"] + MANAGER + [
        "StartTransientUnit", "ssa(sv)a(sa(sv))", scope_name(), "fail", "4",
        "PIDs", "au", "1", str(os.getpid()), "Delegate", "b", "true",
        "CollectMode", "s", "inactive-or-failed",
        "Description", "s", f"kit-judge session {os.getpid()}", "0"]
    try:
        asked = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"busctl could not ask systemd for a delegated group: {error}; {remedy()}"
    if asked.returncode != 0:
        said = (asked.stderr.strip().splitlines() or [f"status {asked.returncode}"])[0]
        manager = "the user's systemd" if user else "systemd"
        return f"{manager} gave no delegated scope ({said}); {remedy()}"
    deadline = time.monotonic() + SCOPE_WAIT
    while not in_scope():
        if time.monotonic() > deadline:
            return f"systemd did not move kit-judge into its scope {scope_name()}; {remedy()}"
        time.sleep(0.002)
    return ""
