# End-to-end tests of whom the box runs as: as root, each run, build and checker as a box user
# of its own, which cannot read what only root may, nor change the kernel's settings, and whose
# files come back the organiser's; ranges of box ids that are not free, refused; and, as root or
# not, no lock or watch on the files that parallel runs share.
import fcntl
import json
import os
import random
import subprocess
import unittest

from kit_judge_test import A, Case, bwrap_works, write

ROOT = os.geteuid() == 0
NOT_ROOT = "box users are for kit-judge run as root"

# Prints the sum, and on standard error what it found of itself and of the box.
PROBE = r"""import json, os, sys, time
a, b = map(int, input().split())
try:
    open("/etc/shadow").read(1)
    shadow = "read"
except OSError as error:
    shadow = error.strerror
writable = [os.path.join(top, name) for top, _, names in os.walk("/proc/sys") for name in names
            if os.access(os.path.join(top, name), os.W_OK)]
open("/box/mine", "w").close()
json.dump({"uid": os.getuid(), "gid": os.getgid(), "shadow": shadow, "sysctl": writable,
           "box": os.stat("/box").st_uid, "mine": os.stat("/box/mine").st_uid}, sys.stderr)
time.sleep(0.5)  # Both tests at once, with -j 2.
print(a + b)
"""
# A Kattis-style checker that leaves its uid in the feedback folder.
CHECKER = "#!/bin/sh\nid -u > \"$3/judgemessage.txt\"\nexit 42\n"


def free_range(count: int = 10) -> str:
    """A range of box ids that no other test takes."""
    first = random.randrange(1950000000, 1990000000, 1000)
    return f"{first}-{first + count - 1}"


@unittest.skipUnless(ROOT, NOT_ROOT)
@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class BoxUserTest(Case):
    sandbox = True

    def test_as_root_each_box_is_a_user_of_its_own(self) -> None:
        tests = self.path("tests")
        for number in (1, 2):
            write(os.path.join(tests, f"{number}.in"), f"{number} 2\n")
            write(os.path.join(tests, f"{number}.ans"), f"{number + 2}\n")
        os.chmod(os.path.join(tests, "1.ans"), 0o600)  # Only root may read it.
        probe = self.solution("probe.py", PROBE)
        os.chmod(probe, 0o600)
        checker = self.solution("checker", CHECKER)
        work = self.path("work")
        ids = free_range()
        first, last = map(int, ids.split("-"))
        verdicts, _ = self.judged("-j", "2", "-w", work, "--box-uids", ids, "--checker", checker,
                                  "--checker-style", "kattis", tests, probe)
        self.assertEqual([A, A], [verdicts["probe.py"][t]["verdict"] for t in ("1", "2")])
        seen = []
        for test in ("1", "2"):
            runs = os.path.join(work, "probe.py.session", "runs", test)
            with open(os.path.join(runs, "stderr.txt")) as file:
                found = json.load(file)
            seen.append(found["uid"])
            self.assertTrue(first <= found["uid"] <= last, found)
            self.assertEqual((found["uid"], found["uid"], found["uid"]),
                             (found["gid"], found["box"], found["mine"]))
            self.assertEqual(("Permission denied", []), (found["shadow"], found["sysctl"]))
            # The checker too ran as a box user, and what it wrote is the organiser's.
            message = os.path.join(runs, "feedback", "judgemessage.txt")
            with open(message) as file:
                self.assertTrue(first <= int(file.read()) <= last)
            self.assertEqual((os.getuid(), os.getgid()),
                             (os.stat(message).st_uid, os.stat(message).st_gid))
        self.assertNotEqual(seen[0], seen[1])  # The two ran at once, each as its own user.

    def test_ranges_that_are_not_free_are_refused(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        right = self.solution("right")
        taken = free_range(2)
        os.makedirs("/run/kit-judge", 0o700, exist_ok=True)
        held = os.open(f"/run/kit-judge/{taken.split('-')[0]}.lock", os.O_RDWR | os.O_CREAT)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        busy = free_range()
        uid = int(busy.split("-")[0]) + 3
        sleeper = subprocess.Popen(["sleep", "60"], preexec_fn=lambda: os.setresuid(uid, uid, uid))
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        # A box of another root's session, as a container's or a chroot's with its own /run.
        other = free_range()
        other_uid = int(other.split("-")[0])
        foreign = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "setpriv",
                                    f"--reuid={other_uid}", f"--regid={other_uid}",
                                    "--clear-groups", "sleep", "60"])
        self.addCleanup(foreign.wait)
        self.addCleanup(foreign.kill)
        rows = [
            (busy, rf"process {sleeper.pid} \(sleep, [^)]+\)\) runs as id {uid}, and no "
             "kit-judge session holds it;"),
            (other, rf"process {foreign.pid} \(sleep, [^)]+\)\) runs as id {other_uid}, and "
             "no kit-judge session holds it .it runs in another mount namespace, as a "
             "container's or a chroot's session would"),
            (taken, "give 1 free ids, and 2 are needed"),
            ("65530-65540", "uid 65534 is the user nobody"),
        ]
        for ids, why in rows:
            result = self.kit_judge("-j", "1", "--box-uids", ids, tests, right)
            self.assertEqual(2, result.returncode, ids)
            self.assertEqual("", result.stdout, ids)
            self.assertEqual(1, result.stderr.count("\n"), result.stderr)
            self.assertRegex(result.stderr, why)
            self.assertIn("--box-uids FIRST-LAST or KIT_JUDGE_BOX_UIDS=FIRST-LAST", result.stderr)


class LockTest(Case):
    """Parallel runs share the system's files: a lock or a watch on one would let them talk."""

    def test_no_lock_and_no_watch_on_a_file(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        # The sum, where every way of locking or watching /etc/passwd fails with ENOLCK.
        locker = self.solution("locker.py", r"""import ctypes, errno, fcntl, struct
a, b = map(int, input().split())
passwd = open("/etc/passwd", "rb")
lock = struct.pack("hhqqi", fcntl.F_RDLCK, 0, 0, 0, 0)
calls = [lambda: fcntl.flock(passwd, fcntl.LOCK_SH | fcntl.LOCK_NB),
         lambda: fcntl.fcntl(passwd, fcntl.F_SETLK, lock),
         lambda: fcntl.fcntl(passwd, fcntl.F_GETLK, lock),
         lambda: fcntl.fcntl(passwd, 37, lock),  # F_OFD_SETLK
         lambda: fcntl.fcntl(passwd, fcntl.F_NOTIFY, fcntl.DN_ACCESS)]
failed = []
for call in calls:
    try:
        call()
    except OSError as error:
        failed.append(error.errno)
libc = ctypes.CDLL(None, use_errno=True)
if libc.inotify_init1(0) < 0:
    failed.append(ctypes.get_errno())
print(a + b if failed == [errno.ENOLCK] * 6 else failed)
""")
        for sandbox in (True, False):
            self.sandbox = sandbox
            verdicts, _ = self.judged(tests, locker)
            self.assertEqual(A, verdicts["locker.py"]["1"]["verdict"], sandbox)


if __name__ == "__main__":
    unittest.main()
