# End-to-end tests of judging on a cluster across network namespaces made by each test, joined
# by a bridge in a namespace of their own: a kit-judge scheduler, three kit-judge workers and the
# client each in one, each worker and the scheduler with a /tmp of its own (no shared file
# system), TLS certificates made by kit-judge cluster-certs, every server started as root
# dropping to a user of the test's. The same packages (one with its own output validator)
# judged here and on the cluster, --env's values, workers killed, frozen or cut off in the middle
# of a session, the scheduler restarted, late workers, certificates of strangers and of the wrong
# role, client code on the workers, versions that differ, Ctrl-C, and workers that cannot
# judge. Run by the system's Python, which has Debian's python3-distributed.
import glob
import itertools
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from types import ModuleType
from typing import Any, Callable, Dict, List, Optional, Tuple

from kit_judge_test import (A, KIT_JUDGE, SOLUTIONS, SOURCES, TL, WA, Case, bwrap_works,
                             end_process, processes_with, write, write_test)
from package_settings_test import VALIDATOR

distributed: Optional[ModuleType]
try:
    import distributed
except ImportError:
    distributed = None

# Generous: the machine is shared, and a worker's start imports all of Dask.
START_SECONDS = 90
# A session is waited for as long as it goes on: one that changes nothing in the test's folder
# (its output, its work folder, the servers' logs) for this long is taken as hung.
HANG_SECONDS = 240
# A session stalled this long behind one worker that does not answer is held up by it: the
# scheduler gives such a worker up within 11 s (scheduler.WORKER_TTL_SECONDS and a second).
HELD_UP_SECONDS = 60
LOOK_SECONDS = 2  # Between two looks at the test's folder.
SUBNET = "10.201.0"
SCHEDULER_PORT = 8786
WORKER_PORT = 8790
# Where a server's own folder (its certificates, and a kit of its own) appears inside the mount
# namespace whose /tmp is its own.
OWN = "/mnt"


def wait_until(condition: Callable[[], object], seconds: float, what: str) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(f"not within {seconds} s: {what}")


class HangGuard:
    """Tells a hang from a slow session that goes on: SIGNS is what a live session changes, and
    the guard trips when it has not changed for SECONDS."""

    def __init__(self, signs: Callable[[], object], seconds: float = HANG_SECONDS) -> None:
        self.signs = signs
        self.seconds = seconds
        self.last = signs()
        self.changed = self.looked = time.monotonic()

    def hung(self) -> bool:
        now = time.monotonic()
        if now - self.looked >= LOOK_SECONDS:
            self.looked = now
            signs = self.signs()
            if signs != self.last:
                self.last, self.changed = signs, now
        return now - self.changed > self.seconds


def folder_signs(folder: str) -> Tuple[int, int]:
    """The count and the whole size of the files and folders in FOLDER."""
    count = size = 0
    for top, folders, files in os.walk(folder):
        count += len(folders) + len(files)
        for name in files:
            try:
                size += os.lstat(os.path.join(top, name)).st_size
            except OSError:  # Gone since the listing.
                pass
    return count, size


def read_bytes(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def read_text(path: str) -> str:
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


def parent_of(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as file:
        return int(file.read().rsplit(")", 1)[1].split()[1])


def sleeper(marker: str) -> str:
    """A right solution that sleeps MARKER seconds on tests whose first number is 9."""
    return f"#!/bin/sh\nread a b; [ $a = 9 ] && sleep {marker}; echo $((a + b))\n"


def ip(*arguments: str) -> None:
    subprocess.run(["ip"] + list(arguments), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def can_make_namespaces() -> bool:
    return (os.geteuid() == 0 and shutil.which("ip") is not None and
            shutil.which("unshare") is not None)


class Network:
    """Network namespaces of one test, each joined by a veth pair to a bridge in a namespace
    of their own: nothing of the machine's own network is touched."""
    numbers = itertools.count(1)

    def __init__(self) -> None:
        self.prefix = f"cluster{os.getpid()}n{next(Network.numbers)}"
        self.hub = self.prefix + "-hub"
        self.hosts: Dict[str, Tuple[str, int]] = {}  # Name: (namespace, number).
        ip("netns", "add", self.hub)
        try:
            ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
            ip("-n", self.hub, "link", "set", "br0", "up")
        except BaseException:  # Before its owner could register its removal.
            self.close()
            raise

    def add(self, name: str) -> str:
        """A namespace for NAME, its address."""
        namespace, number = f"{self.prefix}-{name}", len(self.hosts) + 1
        ip("netns", "add", namespace)
        self.hosts[name] = (namespace, number)
        ip("-n", self.hub, "link", "add", f"v{number}", "type", "veth", "peer", "name", "eth0",
           "netns", namespace)
        ip("-n", self.hub, "link", "set", f"v{number}", "master", "br0", "up")
        ip("-n", namespace, "addr", "add", f"{SUBNET}.{number}/24", "dev", "eth0")
        ip("-n", namespace, "link", "set", "eth0", "up")
        ip("-n", namespace, "link", "set", "lo", "up")
        return self.address(name)

    def address(self, name: str) -> str:
        return f"{SUBNET}.{self.hosts[name][1]}"

    def set_link(self, name: str, up: bool) -> None:
        """NAME's cable, plugged in or pulled out."""
        ip("-n", self.hub, "link", "set", f"v{self.hosts[name][1]}", "up" if up else "down")

    def command(self, name: str, command: List[str], own: Optional[str] = None) -> List[str]:
        """COMMAND run in NAME's namespace; with OWN, with a /tmp of its own and the folder OWN
        at /mnt."""
        # nsenter, not ip netns exec, which mounts a /sys of its own without the cgroups.
        inside = ["nsenter", f"--net=/run/netns/{self.hosts[name][0]}"]
        if own is None:
            return inside + command
        # The tested kit stays where it is, under the hidden /tmp too (a checkout there).
        kit = os.path.dirname(os.path.dirname(os.path.realpath(KIT_JUDGE)))
        return inside + ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                         f'mount --bind "$0" {OWN}; mkdir -p {OWN}/.tested; '
                         f'mount --bind "$1" {OWN}/.tested; '
                         f'mount -t tmpfs -o mode=1777 {self.prefix} /tmp; mkdir -p "$1"; '
                         f'mount --bind {OWN}/.tested "$1"; shift; exec "$@"', own, kit] + command

    def close(self) -> None:
        for namespace, _ in list(self.hosts.values()) + [(self.hub, 0)]:
            subprocess.run(["ip", "netns", "del", namespace], stderr=subprocess.DEVNULL)


USER: Optional[str] = None  # The user the servers run as: one made for these tests, when run as root.


def remove_user(name: str) -> None:
    subprocess.run(["userdel", name], check=False)


def setUpModule() -> None:
    global USER
    if os.geteuid() == 0:  # A worker started as root needs it, with namespaces or without.
        name = f"cluster{os.getpid()}"
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", name], check=True)
        unittest.addModuleCleanup(remove_user, name)
        USER = name


# A Dask client of the test's in the client's namespace: it reads a line, the name of a
# question, and answers with a line of JSON.
QUESTIONS = r"""
import json, os, sys, distributed
def security(folder, role):
    return distributed.Security(tls_ca_file=os.path.join(folder, "ca.pem"),
        **{f"tls_client_cert": os.path.join(folder, f"{role}.pem"),
           f"tls_client_key": os.path.join(folder, f"{role}-key.pem")}, require_encryption=True)
def ask(address, folder, role="client"):
    return distributed.Client(address, security=security(folder, role), timeout=30,
                              set_as_default=False)
client = ask(sys.argv[1], sys.argv[2])
def judging_workers():
    return len([w for w in client.scheduler_info()["workers"].values()
                if any(name.startswith("kit-judge-slot") for name in w["resources"])])
def uids():
    return sorted(set(client.run(os.getuid).values()))
def on_scheduler():
    try:
        return client.run_on_scheduler(os.getuid)
    except Exception as error:
        return f"refused: {error}"
def who_has():
    return client.who_has()
def as_worker():
    try:
        ask(sys.argv[1], sys.argv[2], "worker").close()
        return "joined"
    except Exception as error:
        return f"refused: {type(error).__name__}: {error}"
for line in sys.stdin:
    try:
        answer = globals()[line.strip()]()
    except Exception:  # The scheduler was gone, and its client with it: a new one.
        try:
            client = ask(sys.argv[1], sys.argv[2])
            answer = globals()[line.strip()]()
        except Exception as error:  # Not back yet: said, and asked again with the next line.
            answer = f"no answer: {type(error).__name__}: {error}"
    print(json.dumps(answer), flush=True)
"""


@unittest.skipUnless(distributed is not None, "python3-distributed is not installed")
@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
@unittest.skipUnless(can_make_namespaces(), "network namespaces need root, ip and unshare")
class ClusterCase(Case):
    sandbox = True
    machine_memory = True  # Its servers take much of it: one at a time (test_classes.py).
    workers_at_start = 3

    def setUp(self) -> None:
        super().setUp()
        os.chmod(self.dir, 0o755)  # The servers' users read their own folders in it.
        self.certs = self.path("certs")
        made = subprocess.run([KIT_JUDGE, "cluster-certs", self.certs], capture_output=True,
                              text=True)
        self.assertEqual(0, made.returncode, made.stderr)
        self.network = Network()
        self.addCleanup(self.network.close)
        self.network.add("client")
        self.address = f"tls://{self.network.add('scheduler')}:{SCHEDULER_PORT}"
        self.workers: List["subprocess.Popen[bytes]"] = []
        self.scheduler = self.start_scheduler()
        self.questions = self.start(self.network.command("client", [
            "/usr/bin/python3", "-c", QUESTIONS, self.address, self.certs]), "questions.log",
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for _ in range(self.workers_at_start):
            self.start_worker()
        self.wait_for_workers(self.workers_at_start)

    def ask(self, question: str) -> Any:
        """The answer of the test's Dask client to QUESTION."""
        assert self.questions.stdin is not None and self.questions.stdout is not None  # Pipes.
        self.questions.stdin.write(question.encode() + b"\n")
        self.questions.stdin.flush()
        return json.loads(self.questions.stdout.readline())

    def wait_for_workers(self, count: int) -> None:
        wait_until(lambda: self.ask("judging_workers") == count, START_SECONDS,
                   f"{count} judging workers")

    def own_folder(self, name: str, role: str, kit: Optional[str] = None,
                   certs: Optional[str] = None) -> str:
        """The folder of the server NAME, seen at /mnt: the certificates of ROLE from CERTS (the
        cluster's), and KIT's bin and libexec if it has a kit of its own."""
        folder = self.path(name)
        os.makedirs(os.path.join(folder, "certs"), exist_ok=True)
        for file_name in ("ca.pem", f"{role}.pem", f"{role}-key.pem"):
            shutil.copy(os.path.join(certs or self.certs, file_name),
                        os.path.join(folder, "certs"))
        if kit is not None:
            shutil.copytree(kit, os.path.join(folder, "kit"), symlinks=True)
        return folder

    def start(self, command: List[str], log: str, env: Optional[Dict[str, str]] = None,
              stdin: int = subprocess.DEVNULL, stdout: Optional[int] = None) -> "subprocess.Popen[bytes]":
        with open(self.path(log), "wb") as output:
            process = subprocess.Popen(command, stdin=stdin, stdout=stdout or output,
                                       stderr=output,
                                       env=dict(os.environ, **{"TMPDIR": self.tmp, **(env or {})}))
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process: "subprocess.Popen[bytes]") -> None:
        """A server told to stop ends its runs as it goes."""
        if process.poll() is None:
            try:
                process.send_signal(signal.SIGCONT)
                process.terminate()
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for stream in (process.stdin, process.stdout):
            if stream is not None:
                stream.close()

    def user_options(self) -> List[str]:
        return ["--user", USER] if USER else []

    def start_scheduler(self) -> "subprocess.Popen[bytes]":
        own = self.own_folder("scheduler", "scheduler")
        log = "scheduler.log"  # A restarted one's: scheduler-2.log and so on.
        for number in itertools.count(2):
            if not os.path.exists(self.path(log)):
                break
            log = f"scheduler-{number}.log"
        process = self.start(self.network.command("scheduler", [
            KIT_JUDGE, "scheduler", self.address, "--cluster-tls", f"{OWN}/certs"] +
            self.user_options(), own), log, env={"TMPDIR": "/tmp"})
        wait_until(lambda: "listening at" in read_text(self.path(log)) or
                   process.poll() is not None, START_SECONDS, "the scheduler's start")
        self.assertIsNone(process.poll(), read_text(self.path(log)))
        return process

    def start_worker(self, role: str = "worker", kit: Optional[str] = None,
                     port: Optional[int] = None, certs: Optional[str] = None) -> "subprocess.Popen[bytes]":
        """A worker in a namespace of its own, with the certificate of ROLE, of the kit KIT (a
        folder with bin/ and libexec/) or the one tested."""
        number = len(self.workers) + 1
        name = f"worker{number}"
        self.network.add(name)
        own = self.own_folder(name, role, kit, certs)
        if role != "worker":
            for suffix in (".pem", "-key.pem"):
                os.rename(os.path.join(own, "certs", role + suffix),
                          os.path.join(own, "certs", "worker" + suffix))
        program = f"{OWN}/kit/bin/kit-judge" if kit else KIT_JUDGE
        worker = self.start(self.network.command(name, [
            program, "worker", self.address, "--slots", "2", "--cluster-tls", f"{OWN}/certs",
            "--listen-port", str(port or WORKER_PORT)] + self.user_options(), own),
            f"{name}.log", env={"TMPDIR": "/tmp"})
        self.workers.append(worker)
        return worker

    def kit_judge(self, *args: str, **kwargs: Any) -> "subprocess.CompletedProcess[str]":
        """kit-judge in the client's namespace, waited for as long as it goes on."""
        env = dict(os.environ, TMPDIR=self.tmp)
        env.update(kwargs.pop("env", {}))
        command = self.network.command("client", [KIT_JUDGE] + list(args))
        with tempfile.TemporaryFile(dir=self.dir) as stdout, \
                tempfile.TemporaryFile(dir=self.dir) as stderr:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stdout=stdout, stderr=stderr, **kwargs)
            self.addCleanup(end_process, process)
            status = self.wait_for(process, lambda: (folder_signs(self.dir), stdout.tell(),
                                                     stderr.tell()))
            outputs = []
            for output in (stdout, stderr):
                output.seek(0)
                outputs.append(output.read().decode(errors="replace"))
        return subprocess.CompletedProcess(command, status, *outputs)

    def wait_for(self, process: "subprocess.Popen[bytes]",
                 signs: Optional[Callable[[], object]] = None,
                 seconds: float = HANG_SECONDS) -> int:
        """PROCESS's status, once it ends; it fails the test if it stalls for SECONDS (SIGNS,
        the test's folder by default, do not change)."""
        guard = HangGuard(signs or (lambda: folder_signs(self.dir)), seconds)
        while process.poll() is None:
            if guard.hung():
                self.fail(f"no progress in {seconds:g} s: {process.args!r} stalls")
            time.sleep(0.1)
        return process.returncode

    def live_workers(self) -> int:
        return int(self.ask("judging_workers"))

    def on_cluster(self, *args: str) -> List[str]:
        return ["--cluster", self.address, "--cluster-tls", self.certs] + list(args)

    def start_judging(self, *args: str) -> "subprocess.Popen[bytes]":
        """A session on the cluster in the background, kept in -w work."""
        return self.start(self.network.command("client", [KIT_JUDGE] + self.on_cluster(
            "-w", self.path("work"), "--json", self.path("all.json"), *args)), "session.txt")


    def each_run_once_accepted(self, tests_count: int) -> None:
        """Every run of the slow session's two solutions on its TESTS_COUNT tests, in all.json
        once, and accepted."""
        with open(self.path("all.json")) as file:
            records = json.load(file)
        self.assertEqual(sorted((label, number) for label in ("first", "second")
                                for number in range(1, tests_count + 1)),
                         sorted((record["solution"], record["test"]) for record in records))
        self.assertEqual({A}, {record["verdict"] for record in records})

    def start_slow_judging(self, tests_count: int, seconds: float = 0.4,
                           padding: int = 0) -> "subprocess.Popen[bytes]":
        """Two solutions, "first" and "second", slow enough (SECONDS a run) for a worker to be
        lost in the middle of the session, judged on TESTS_COUNT tests in the background, each
        input and each solution PADDING bytes longer."""
        tests = self.path("tests")
        for number in range(1, tests_count + 1):
            write_test(tests, f"{number:02}", f"{number} 1\n" + " " * padding,
                       f"{number + 1}\n")
        slow = f"#!/bin/sh\nread a b; sleep {seconds}; echo $((a + b)); exit\n" + "#" * padding
        paths = [self.solution(name, slow) for name in ("first", "second")]
        return self.start_judging("-t", "5", tests, *paths)

    def totals_lines(self, label: str) -> int:
        try:
            with open(self.path("work", label + ".session", "totals.txt"), "rb") as file:
                return file.read().count(b"\n")
        except FileNotFoundError:
            return 0

    def session_output(self) -> str:
        with open(self.path("session.txt")) as file:
            return file.read()

    def wait_while_judging(self, session: "subprocess.Popen[bytes]", condition: Callable[[], object],
                           what: str) -> None:
        """Until CONDITION holds, while SESSION goes on: a session that ends first fails the
        test at once, with what it said, and so does one that makes no progress for
        HANG_SECONDS (a slow one is waited for)."""
        guard = HangGuard(lambda: folder_signs(self.dir))
        while not condition():
            if session.poll() is not None:
                self.fail(f"the session ended with status {session.returncode} before {what}:"
                          f"\n{self.session_output()}")
            if guard.hung():
                self.fail(f"no progress in {HANG_SECONDS} s, and not yet {what}; the session "
                          f"said:\n{self.session_output()}")
            time.sleep(0.1)

    def session_status(self, session: "subprocess.Popen[bytes]") -> int:
        """The status the session in the background ended with, waited for as long as it goes
        on."""
        return self.wait_for(session)


class ClusterJudgingTest(ClusterCase):
    def judged_here_and_on_cluster(self, *args: str) -> Dict[str, Any]:
        """ARGS judged here and on the cluster, in work folders of their own: the outputs, the
        JSON records and the totals files of each."""
        runs: Dict[str, Any] = {}
        places: List[Tuple[str, List[str]]] = [("here", []), ("cluster", self.on_cluster())]
        for where, extra in places:
            work = self.path(where)
            shutil.rmtree(work, ignore_errors=True)
            verdicts, runs[where] = self.judged(*extra, "-w", work, *args)
            with open(self.path("all.json")) as file:
                runs[where + " json"] = json.load(file)
            with open(os.path.join(work, "session.json")) as file:
                runs[where + " record"] = json.load(file)
            # Each line's last field is the run's ticks, which differ from run to run on a
            # loaded machine (as the JSON's do); the rest is the same byte for byte.
            runs[where + " totals"] = {
                path[len(work):]: re.sub(rb" *\d+\r\n", b" TICKS\r\n", read_bytes(path))
                for path in glob.glob(os.path.join(work, "*", "*.session", "totals.txt"))}
            runs[where + " files"] = sorted(
                os.path.relpath(os.path.join(top, name), work)
                for top, folders, files in os.walk(work) for name in folders + files)
        # The same files, but for the link to this machine's kit-exec, which runs nothing here
        # (with every test judged: the runs under way when a solution fails differ).
        if "--all-tests" in args:
            self.assertEqual([name for name in runs["here files"]
                              if not name.endswith("kit-exec")], runs["cluster files"])
        return runs

    def test_a_scoring_problem_scores_on_the_cluster_as_here(self) -> None:
        # The validator's score files come back from the workers with each run's folder.
        root = self.path("scoring")
        for group, tests in (("a", ("5", "-1")), ("b", ("7", "3"))):
            for number, value in enumerate(tests, 1):
                write(os.path.join(root, "data", "secret", group, f"{number}.in"), value + "\n")
                write(os.path.join(root, "data", "secret", group, f"{number}.ans"), value + "\n")
        write(os.path.join(root, "problem.yaml"), "type: scoring\nvalidation: custom score\n")
        write(os.path.join(root, "data", "secret", "testdata.yaml"),
              "on_reject: continue\ngrader_flags: accept_if_any_accepted\n")
        write(os.path.join(root, "output_validators", "score.sh"),
              "#!/bin/sh\nread got\n[ \"$got\" = -1 ] && exit 43\n"
              "echo \"$got\" > \"$3/score.txt\"; exit 42\n", 0o755)
        write(os.path.join(root, "submissions", "partially_accepted", "echo"), "#!/bin/sh\ncat\n",
              0o755)
        runs = self.judged_here_and_on_cluster("-t", "2", "--package", root)
        scores = {}
        for where in ("here", "cluster"):
            with open(self.path(where, "session.json")) as file:
                solution = json.load(file)["solutions"][0]
            scores[where] = (solution["score_verdict"], solution["score"],
                             [(group["group"], group["score"]) for group in solution["groups"]])
            self.assertIn("Score: 15, AC", runs[where].stdout)
        self.assertEqual(("AC", 15.0, [("data", 15.0), ("data/secret", 15.0),
                                       ("data/secret/a", 5.0), ("data/secret/b", 10.0)]),
                         scores["cluster"])
        self.assertEqual(scores["here"], scores["cluster"])

    def test_the_cluster_judges_a_package_as_a_local_run_does(self) -> None:
        root = self.path("package")
        write(os.path.join(root, "data", "sample", "1.in"), "1 2\n")
        write(os.path.join(root, "data", "sample", "1.ans"), "3\n")
        for number in range(2, 9):
            first = 300 if number == 5 else number  # Too slow for the slow one.
            write(os.path.join(root, "data", "secret", f"{number}.in"), f"{first} 5\n")
            write(os.path.join(root, "data", "secret", f"{number}.ans"), f"{first + 5}\n")
        for folder, name in (("accepted", "right"), ("wrong_answer", "wrong"),
                             ("wrong_answer", "words"), ("time_limit_exceeded", "slow"),
                             ("run_time_error", "exit3")):
            write(os.path.join(root, "submissions", folder, name), SOLUTIONS[name], 0o755)
        for folder, name in (("accepted", "right.py"), ("run_time_error", "crash.c")):
            write(os.path.join(root, "submissions", folder, name), SOURCES[name])

        runs = self.judged_here_and_on_cluster("-t", "18T", "--all-tests", "-j", "3",
                                               "--package", root)
        self.assertEqual(7 * 8, len(runs["cluster json"]))
        # Runs at a time: -j here, the slots of the three workers there.
        self.assertEqual((3, 6), (runs["here record"]["jobs"], runs["cluster record"]["jobs"]))
        self.assertEqual(len(runs["here totals"]), 7)
        self.assertEqual(runs["here totals"], runs["cluster totals"])

        def without_host_and_time(records: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
            return [{k: v for k, v in record.items()
                     if k not in ("host", "ticks", "wall_ms", "cpu_ms", "memory_kib")}
                    for record in records]
        self.assertEqual(without_host_and_time(runs["here json"]),
                         without_host_and_time(runs["cluster json"]))
        # The wall time of each run comes back from its worker.
        self.assertEqual({int}, {type(record["wall_ms"]) for record in runs["cluster json"]})
        self.assertNotIn("host", runs["here json"][0])
        self.assertEqual({os.uname().nodename},
                         {record["host"] for record in runs["cluster json"]})
        slow = [r for r in runs["cluster json"] if r["solution"] == "time_limit_exceeded/slow"]
        self.assertEqual(TL, slow[4]["verdict"])
        self.assertEqual(7, runs["cluster"].stdout.count(": agrees"))
        # The footers: each solution's eight runs, by worker.
        footers = [line for line in runs["cluster"].stdout.splitlines()
                   if line.startswith("Runs by worker: ")]
        self.assertEqual(7, len(footers))
        for footer in footers:
            counts = [int(part.split()[-1]) for part in footer[16:].split(", ")]
            self.assertEqual(8, sum(counts), footer)
        # The tables are the same but for the footers, the times (of each run and the totals)
        # and the work folders.
        def without_times(line: str) -> str:
            line = re.sub(r"^( +\d+  .{16} .{14} .{6}) .{12} .{8}", r"\1", line)
            return re.sub(r"^(Total: .* points), \d+ ticks?", r"\1", line)
        here = [without_times(line.replace(self.path("here"), "WORK"))
                for line in runs["here"].stdout.splitlines()]
        there = [without_times(line.replace(self.path("cluster"), "WORK"))
                 for line in runs["cluster"].stdout.splitlines()
                 if not line.startswith("Runs by worker: ")]
        self.assertEqual(here, there)

        # A package's own output validator, with its flags: built by the workers, it judges
        # there as it does here.
        write(os.path.join(root, "problem.yaml"),
              "validation: custom\nvalidator_flags: tolerance 0.05\n")
        write(os.path.join(root, "output_validators", "tolerant", "validate.c"), VALIDATOR)
        for name in glob.glob(os.path.join(root, "submissions", "*", "*")):
            os.remove(name)
        write(os.path.join(root, "submissions", "accepted", "close"),
              "#!/bin/sh\nread a b; echo \"$((a + b)).02\"\n", 0o755)
        write(os.path.join(root, "submissions", "wrong_answer", "far"),
              "#!/bin/sh\nread a b; echo \"$((a + b)).9\"\n", 0o755)
        runs = self.judged_here_and_on_cluster("-t", "18T", "--package", root)
        self.assertEqual(without_host_and_time(runs["here json"]),
                         without_host_and_time(runs["cluster json"]))
        self.assertEqual(runs["here totals"], runs["cluster totals"])
        self.assertEqual([A] * 8 + [WA],
                         [record["verdict"] for record in runs["cluster json"]])
        self.assertIn("Checker: the package's output validator", runs["cluster"].stdout)
        self.assertEqual(2, runs["cluster"].stdout.count(": agrees"))
        for where in ("here", "cluster"):
            with open(self.path(where, "accepted", "close.session", "runs", "8", "feedback",
                                "judgemessage.txt")) as file:
                self.assertEqual("tolerance\n0.05\n", file.read(), where)

    def test_input_validators_run_before_anything_is_judged(self) -> None:
        root = self.path("package")
        for name, first in (("1", 1), ("2", 20), ("3", 300)):
            write_test(os.path.join(root, "data", "secret"), name, f"{first} 1\n",
                       f"{first + 1}\n")
        write(os.path.join(root, "submissions", "accepted", "right"), SOLUTIONS["right"], 0o755)
        # Here, in the box: as a box user when root, never as root.
        write(os.path.join(root, "input_validators", "range.py"),
              "import os, sys\nif os.getuid() == 0:\n    print('run as root')\n    sys.exit(44)\n"
              "a, b = map(int, sys.stdin.readline().split())\n"
              "if max(a, b) > 100:\n    print(f'{max(a, b)} is over 100')\n    sys.exit(43)\n"
              "sys.exit(42)\n")
        work = self.path("work")
        result = self.kit_judge(*self.on_cluster("-w", work, "--package", root))
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertEqual("kit-judge: test secret/3: its input is rejected by range.py: exit "
                         "status 43: 300 is over 100\n", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(work, "accepted", "right.session", "runs",
                                                     "1")))
        write_test(os.path.join(root, "data", "secret"), "3", "30 1\n", "31\n")
        verdicts, result = self.judged(*self.on_cluster("--package", root))
        self.assertIn("Input validation: range.py accepted the inputs of 3 tests\n",
                      result.stdout)
        self.assertEqual([A] * 3, [record["verdict"]
                                   for record in verdicts["accepted/right"].values()])

    def test_a_solution_too_large_to_send_is_refused_before_any_run(self) -> None:
        root = self.path("package")
        write_test(os.path.join(root, "data", "secret"), "1", "1 2\n", "3\n")
        write(os.path.join(root, "submissions", "accepted", "right"), SOLUTIONS["right"], 0o755)
        large = os.path.join(root, "submissions", "accepted", "large")
        write(os.path.join(large, "main.py"), "print(3)\n")
        with open(os.path.join(large, "data.bin"), "wb") as file:
            file.truncate(64 << 20)  # With main.py, past the limit.
        result = self.kit_judge(*self.on_cluster("--package", root))
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertEqual(f"kit-judge: {large}: a solution sent to a cluster holds at most 64M "
                         "in 10000 files and folders: this one holds more\n", result.stderr)
        self.assertNotIn("accepted", result.stdout)

    def test_a_large_test_shows_nothing_of_its_content(self) -> None:
        tests = self.path("tests")
        secret = "0123456789secret" * 200000  # Over the size Dask warns of.
        write_test(tests, "1", "0 0\n" + secret + "\n", "0\n")
        right = self.solution("right")
        result = self.kit_judge(*self.on_cluster(tests, right))
        self.assertEqual(0, result.returncode, result.stdout[-2000:] + result.stderr[-2000:])
        self.assertNotIn("secret", result.stdout + result.stderr)
        self.assertEqual("", result.stderr)

    def test_env_passes_the_clients_values_on(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        # The workers were started without the variable.
        echo = self.solution("echo", "#!/bin/sh\necho \"$KIT_JUDGE_TEST_SUM\"\n")
        result = self.kit_judge(*self.on_cluster("--json", self.path("all.json"), "--env",
                                                 "KIT_JUDGE_TEST_SUM", tests, echo),
                                env={"KIT_JUDGE_TEST_SUM": "3"})
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        with open(self.path("all.json")) as file:
            self.assertEqual([A], [record["verdict"] for record in json.load(file)])

    def test_killed_workers_lose_no_run_and_count_none_twice(self) -> None:
        session = self.start_slow_judging(16)
        for victim, seen in ((0, 2), (1, 8)):
            self.wait_while_judging(session, lambda: self.totals_lines("first") >= seen,
                                    f"{seen} runs tallied")
            self.workers[victim].send_signal(signal.SIGKILL)
        self.assertEqual(0, self.session_status(session), self.session_output())
        self.each_run_once_accepted(16)
        for label in ("first", "second"):
            with open(self.path("work", label + ".session", "totals.txt"), "rb") as file:
                lines = file.read().split(b"\r\n")[:-1]
            self.assertEqual(list(range(1, 17)), [int(line.split()[0]) for line in lines])
            self.assertIn("Total: 160 of 160 points", self.session_output())

    def test_certificates_of_strangers_and_of_the_wrong_role_are_refused(self) -> None:
        stranger = self.path("stranger")
        self.assertEqual(0, self.kit_judge("cluster-certs", stranger).returncode)
        # The worker's certificate in the place of the client's; the cluster's CA with a
        # stranger's certificate.
        wrong_role, strange = self.path("wrong-role"), self.path("strange")
        for folder, name, source in ((wrong_role, "ca", "certs/ca"),
                                     (wrong_role, "client", "certs/worker"),
                                     (wrong_role, "client-key", "certs/worker-key"),
                                     (strange, "ca", "certs/ca"),
                                     (strange, "client", "stranger/client"),
                                     (strange, "client-key", "stranger/client-key")):
            os.makedirs(folder, exist_ok=True)
            shutil.copy(self.path(source + ".pem"), os.path.join(folder, name + ".pem"))
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        right = self.solution("right")
        plain = self.address.replace("tls:", "tcp:")
        for name, options, said in (
                ("a stranger's certificates", ["--cluster-tls", stranger],
                 "its certificate is not signed by this cluster's ca.pem"),
                ("a stranger's certificate", ["--cluster-tls", strange],
                 "refused this certificate"),
                ("the worker's certificate", ["--cluster-tls", wrong_role],
                 "joining as a client needs the cluster's client certificate"),
                ("no TLS", ["--cluster", plain, "--insecure"], "the scheduler speaks TLS")):
            result = self.kit_judge("--cluster", self.address, *options, tests, right)
            self.assertEqual(2, result.returncode, name)
            self.assertIn(said, result.stderr, name)
            self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)
            self.assertNotIn("accepted", result.stdout, name)
        self.assertIn("refused", self.ask("as_worker"))
        # Nor does a worker with a stranger's certificate or the client's join: it says why
        # and exits, a fault of its own.
        for certs, role, said in ((stranger, "worker", "not signed by this cluster's ca.pem"),
                                  (self.certs, "client", "joining as a worker needs the "
                                   "cluster's worker certificate")):
            worker = self.start_worker(role, certs=certs)
            self.assertEqual(2, worker.wait(timeout=START_SECONDS))
            self.assertIn(said, read_text(self.path(f"worker{len(self.workers)}.log")))
        self.assertEqual(3, self.live_workers())
        self.assertIn("joining as a worker needs", read_text(self.path("scheduler.log")))

    def test_ctrl_c_leaves_no_run_on_any_worker(self) -> None:
        tests = self.path("tests")
        for number in range(1, 13):
            first = 9 if number > 1 else 1
            write_test(tests, f"{number:02}", f"{first} 1\n", f"{first + 1}\n")
        # The sleepers would end by themselves SLEEP seconds after they started: those that
        # end before then were ended by the stop.
        sleep = 171
        marker = f"{sleep}.{os.getpid()}{time.monotonic_ns() % 100000}"
        paths = [self.solution(f"sleeper{n}", sleeper(marker)) for n in range(3)]
        started = time.monotonic()
        session = self.start_judging("-t", str(sleep + 60), tests, *paths)
        # Every slot of the cluster is running one.
        self.wait_while_judging(session, lambda: len(processes_with(marker)) >= 6,
                                "six sleepers")
        self.wait_while_judging(session, lambda: "accepted" in self.session_output(), "test 1")
        session.send_signal(signal.SIGINT)
        self.assertEqual(130, self.session_status(session), self.session_output())
        wait_until(lambda: not processes_with(marker), started + sleep - 1 - time.monotonic(),
                   "no sleeper left, before they could end by themselves")
        time.sleep(3)  # Nor one started late.
        self.assertEqual([], processes_with(marker))
        self.assertEqual(3, self.live_workers())
        self.assertIn("1 of 12 tests judged", self.session_output())


class TrustTest(ClusterCase):
    workers_at_start = 2

    def listening(self, name: str) -> List[str]:
        """The addresses listened at in NAME's namespace."""
        listed = subprocess.run(self.network.command(name, ["ss", "-Hltn"]), check=True,
                                capture_output=True, text=True).stdout
        return sorted(line.split()[3] for line in listed.splitlines())

    def test_client_code_runs_unprivileged_and_nothing_else_listens(self) -> None:
        uids = self.ask("uids")
        self.assertEqual(1, len(uids))
        self.assertNotEqual(0, uids[0])
        if USER:
            self.assertEqual([pwd.getpwnam(USER).pw_uid], uids)
        self.assertIn("refused", str(self.ask("on_scheduler")))
        # The scheduler and the workers listen on their port only; Dask's HTTP server (which
        # serves nothing) on loopback only.
        scheduler = self.listening("scheduler")
        for name, port, listened in (("scheduler", SCHEDULER_PORT, scheduler),
                                     ("worker1", WORKER_PORT, self.listening("worker1")),
                                     ("worker2", WORKER_PORT, self.listening("worker2"))):
            self.assertIn(port, {int(address.rsplit(":", 1)[1]) for address in listened})
            self.assertEqual([], [address for address in listened if not
                                  address.startswith("127.0.0.1:") and
                                  not address.endswith(f":{port}")], name)
        # The dashboard's port among them answers nothing.
        dashboard = next(address for address in scheduler if address.startswith("127.0.0.1:"))
        page = subprocess.run(self.network.command("scheduler", [
            "/usr/bin/python3", "-c", "import sys, urllib.request\ntry:\n urllib.request."
            "urlopen('http://' + sys.argv[1] + '/info/main/workers.html')\nexcept Exception "
            "as error:\n print(error)", dashboard]), capture_output=True, text=True)
        self.assertIn("404", page.stdout)


class ThreeDeathsTest(ClusterCase):

    def worker_running(self, marker: str) -> Optional["subprocess.Popen[bytes]"]:
        """The live worker that a process with MARKER in its command line descends from."""
        live = {worker.pid: worker for worker in self.workers if worker.poll() is None}
        for pid in processes_with(marker):
            try:
                while pid > 1 and pid not in live:
                    pid = parent_of(pid)
            except OSError:
                continue
            if pid in live:
                return live[pid]
        return None

    def test_a_run_whose_worker_died_three_times_is_a_judging_error(self) -> None:
        tests = self.path("tests")
        for number in range(1, 5):
            first = 9 if number == 3 else number
            write(os.path.join(tests, f"{number}.in"), f"{first} 1\n")
            write(os.path.join(tests, f"{number}.ans"), f"{first + 1}\n")
        marker = f"81.{os.getpid()}{time.monotonic_ns() % 100000}"
        path = self.solution("killer", sleeper(marker))
        session = self.start_judging("-t", "90", tests, path)
        for death in range(3):
            # The worker that runs test 3 dies; a new one joins.
            self.wait_while_judging(session, lambda: self.worker_running(marker) is not None,
                                    f"test 3 running, death {death + 1}")
            victim = self.worker_running(marker)
            if victim is None:  # Its run ended between the two looks.
                self.fail(f"test 3 ran on no worker, death {death + 1}")
            victim.send_signal(signal.SIGKILL)
            victim.wait()
            self.start_worker()
        # A run that could not be judged is no success: exit 2.
        self.assertEqual(2, self.session_status(session), self.session_output())
        output = self.session_output()
        self.assertIn("judging error", output)
        with open(self.path("all.json")) as file:
            verdicts = [record["verdict"] for record in json.load(file)]
        self.assertEqual([A, A, "judging error", A], verdicts)
        self.assertIn("its worker died 3 times", output)
        # Each death said in a line that names the worker.
        self.assertEqual(3, len(re.findall(r"^kit-judge: worker \S+ \S+ lost: its runs go to "
                                           r"the other workers$", output, re.M)), output)
        # The guardians of the killed workers ended their runs.
        wait_until(lambda: not processes_with(marker), 30, "no sleeper left")


class NetworkCutTest(ClusterCase):
    def judged_once_each(self, tests_count: int) -> None:
        """Every run of the slow session judged once, and accepted, and both totals full."""
        self.each_run_once_accepted(tests_count)
        points = 10 * tests_count
        self.assertEqual(2, self.session_output().count(f"Total: {points} of {points} points"))

    def session_signs(self) -> object:
        """What the slow session changes as it goes on: its output and its work folder (the
        servers' logs left out: a cut-off worker's grow while the session waits for it)."""
        return folder_signs(self.path("work")), os.path.getsize(self.path("session.txt"))

    def disturbed_session(self, disturb: Callable[[], Callable[[], None]],
                          tests_count: int = 12, padding: int = 0) -> None:
        """The slow session, DISTURB called once two runs are tallied, and what it returns once
        the session has ended: it must end meanwhile, every run judged once, never stalled
        HELD_UP_SECONDS, however slowly it goes; each input PADDING bytes longer."""
        shutil.rmtree(self.path("work"), ignore_errors=True)  # The last session's tallies.
        session = self.start_slow_judging(tests_count, padding=padding)
        self.wait_while_judging(session, lambda: self.totals_lines("first") >= 2,
                                "2 runs tallied")
        undo = disturb()
        try:
            status = self.wait_for(session, self.session_signs, HELD_UP_SECONDS)
        finally:
            undo()
        self.assertEqual(0, status, self.session_output())
        self.judged_once_each(tests_count)

    def cut_off(self, name: str) -> Callable[[], None]:
        """NAME's link down, until what is returned is called."""
        self.network.set_link(name, False)
        return lambda: self.network.set_link(name, True)

    @staticmethod
    def frozen(worker: "subprocess.Popen[bytes]") -> Callable[[], None]:
        """WORKER stopped, until what is returned is called."""
        worker.send_signal(signal.SIGSTOP)
        return lambda: worker.send_signal(signal.SIGCONT)

    def holder_of(self, test_number: int) -> str:
        """The name of a worker that holds the data of test TEST_NUMBER (most often the only
        one: the one that made it)."""
        holders = [addresses for key, addresses in self.ask("who_has").items()
                   if key.endswith(f"-test-{test_number}")]
        self.assertEqual(1, len(holders), holders)
        self.assertTrue(holders[0], holders)
        host = holders[0][0].split("://")[1].rsplit(":", 1)[0]
        return next(name for name in self.network.hosts if self.network.address(name) == host)

    def test_a_frozen_or_cut_off_holder_of_large_tests_holds_no_session_up(self) -> None:
        # Inputs and solutions past what goes with each task: a worker fetches them from the
        # one that holds them. The last test's runs start after the holder of its data froze,
        # or lost its link: the other workers fetch from it while it does not answer.
        large = 3 << 19  # 1.5 MiB.
        self.disturbed_session(
            lambda: self.frozen(self.workers[int(self.holder_of(24)[len("worker"):]) - 1]),
            tests_count=24, padding=large)
        self.wait_for_workers(3)
        self.disturbed_session(lambda: self.cut_off(self.holder_of(24)), tests_count=24,
                               padding=large)

    def test_a_frozen_or_cut_off_worker_holds_no_session_up_and_comes_back(self) -> None:
        self.disturbed_session(lambda: self.frozen(self.workers[0]))
        self.wait_for_workers(3)  # It found itself given up, and joined again.
        self.disturbed_session(lambda: self.cut_off("worker2"))
        self.wait_for_workers(3)
        self.assertEqual([None] * 3, [worker.poll() for worker in self.workers])

    def test_a_worker_given_up_judges_again_in_the_same_session(self) -> None:
        session = self.start_slow_judging(30, seconds=1)
        self.wait_while_judging(session, lambda: self.totals_lines("first") >= 2,
                                "2 runs tallied")
        frozen = self.workers[0]
        frozen.send_signal(signal.SIGSTOP)
        address = f"{self.network.address('worker1')}:{WORKER_PORT}"
        self.wait_while_judging(session, lambda: f"{address} lost" in self.session_output(),
                                "the frozen worker given up")
        frozen.send_signal(signal.SIGCONT)  # It finds itself given up, and joins again.
        self.wait_while_judging(session, lambda: read_text(self.path("worker1.log")).count(
            "joined the scheduler") == 2, "the worker joined again")
        self.assertEqual(0, self.session_status(session), self.session_output())
        self.each_run_once_accepted(30)


class ReturnTest(ClusterCase):
    workers_at_start = 1

    def test_late_workers_take_runs_and_all_come_back_after_the_scheduler(self) -> None:
        tests = self.path("tests")
        for number in range(1, 25):
            write_test(tests, f"{number:02}", f"9 {number}\n", f"{number + 9}\n")
        marker = f"0.6{os.getpid()}{time.monotonic_ns() % 100000}"
        paths = [self.solution(name, sleeper(marker)) for name in ("first", "second")]
        session = self.start_judging("-t", "90", tests, *paths)
        self.wait_while_judging(session, lambda: self.totals_lines("first") >= 1,
                                "a run tallied")
        for _ in range(2):
            self.start_worker()
        # The runs in flight follow the slots: the late workers' are busy too.
        self.wait_while_judging(session, lambda: len(processes_with(marker)) >= 6,
                                "six runs at once")
        self.assertEqual(0, self.session_status(session), self.session_output())
        footers = [line for line in self.session_output().splitlines()
                   if line.startswith("Runs by worker: ")]
        self.assertEqual(3, len({part.split()[1] for footer in footers
                                 for part in footer[16:].split(", ")}), footers)

        # The scheduler goes in the middle of a session: the client says so and keeps what it
        # judged; the workers wait for it, and join it again when it is back.
        shutil.rmtree(self.path("work"))
        session = self.start_judging("-t", "90", tests, *paths)
        self.wait_while_judging(session, lambda: self.totals_lines("first") >= 1,
                                "a run tallied")
        self.scheduler.send_signal(signal.SIGKILL)
        self.assertEqual(2, self.session_status(session), self.session_output())
        said = [line for line in self.session_output().splitlines()
                if line.startswith("kit-judge: ")]
        self.assertEqual(1, len(said), self.session_output())
        self.assertIn("the scheduler", said[0])
        self.assertGreaterEqual(self.totals_lines("first"), 1)
        self.assertIn("tests judged", self.session_output())
        self.scheduler = self.start_scheduler()
        self.wait_for_workers(3)
        self.assertEqual([None] * 3, [worker.poll() for worker in self.workers])
        for number in range(1, 4):
            self.assertIn("joined the scheduler", read_text(self.path(f"worker{number}.log")))


class ProtocolVersionTest(ClusterCase):
    workers_at_start = 1

    def test_a_worker_of_another_protocol_is_refused_on_both_sides(self) -> None:
        kit = self.path("other-kit")
        built = os.path.dirname(os.path.dirname(os.path.realpath(KIT_JUDGE)))
        for folder in ("bin", "libexec"):
            shutil.copytree(os.path.join(built, folder), os.path.join(kit, folder),
                            symlinks=True)
        tasks = os.path.join(kit, "libexec", "kit-judge", "kit_judge", "cluster_tasks.py")
        with open(tasks) as file:
            text = file.read()
        text, count = re.subn(r"^PROTOCOL = \d+$", "PROTOCOL = 99", text, flags=re.M)
        self.assertEqual(1, count)
        with open(tasks, "w") as file:
            file.write(text)
        self.start_worker(kit=kit)
        self.wait_for_workers(2)
        tests = self.path("tests")
        write_test(tests, "1", "1 2\n", "3\n")
        result = self.kit_judge(*self.on_cluster(tests, self.solution("right")))
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)
        self.assertRegex(result.stderr, r"protocol 99\).*protocol \d+\)")
        self.assertNotIn("accepted", result.stdout)
        def said() -> List[str]:
            return [line for line in read_text(self.path("worker2.log")).splitlines()
                    if line.startswith("kit-judge worker: ") and "refused" in line]
        wait_until(said, 30, "the worker's line")
        self.assertRegex(said()[0], r"protocol \d+\).*protocol 99\)")


class WorkerRefusalTest(Case):
    def test_a_worker_that_cannot_judge_does_not_start(self) -> None:
        # The launcher and its package without the kit's programs.
        bare = self.path("bare")
        os.makedirs(os.path.join(bare, "bin"))
        shutil.copy(KIT_JUDGE, os.path.join(bare, "bin"))
        libexec = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(KIT_JUDGE))),
                               "libexec", "kit-judge")
        shutil.copytree(os.path.join(libexec, "kit_judge"),
                        os.path.join(bare, "libexec", "kit-judge", "kit_judge"))
        certs = self.path("certs")
        self.assertEqual(0, subprocess.run([KIT_JUDGE, "cluster-certs", certs],
                                           stdout=subprocess.DEVNULL).returncode)
        os.chmod(self.dir, 0o755)
        scratch = self.path("scratch")  # Its user's.
        os.makedirs(scratch, mode=0o1777)
        os.chmod(scratch, 0o1777)
        user = ["--user", USER] if USER else []
        cases: List[Tuple[str, List[str], Dict[str, str], List[str], str]] = [
            ("no kit", [os.path.join(bare, "bin", "kit-judge")], {}, user, "Tiklim is missing"),
            ("no bwrap", [KIT_JUDGE], {"PATH": self.tmp}, user, "bwrap is not installed"),
            ("no sandbox", [KIT_JUDGE], {"KIT_JUDGE_SANDBOX": "off"}, user,
             "KIT_JUDGE_SANDBOX=off"),
            ("plain tcp", [KIT_JUDGE], {}, user, "plain tcp://"),
        ]
        if os.geteuid() == 0:
            cases += [("root", [KIT_JUDGE], {}, [], "started as root: give --user NAME"),
                      ("root as root", [KIT_JUDGE], {}, ["--user", "root"], "that is root")]
        for name, command, env, user_options, said in cases:
            where = "tcp://192.0.2.1:8786" if name == "plain tcp" else "tls://127.0.0.1:9"
            tls = [] if name == "plain tcp" else ["--cluster-tls", certs]
            result = subprocess.run(command + ["worker", where] + tls + user_options,
                                    capture_output=True, text=True, timeout=120,
                                    env=dict(os.environ, TMPDIR=scratch, **env))
            self.assertEqual(2, result.returncode, name)
            self.assertIn(said, result.stderr, name)
            self.assertIn("not started", result.stderr, name)

    def test_cluster_addresses_that_are_not_safe_are_refused(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        right = self.solution("right")
        for options, said in ((["--cluster", "tcp://192.0.2.1:8786"], "plain tcp://"),
                              (["--cluster", "192.0.2.1:8786"], "plain tcp://"),
                              (["--cluster", "tls://192.0.2.1:8786"], "needs --cluster-tls"),
                              (["--cluster-tls", self.tmp], "go with --cluster"),
                              (["--cluster", "tls://192.0.2.1:8786", "--cluster-tls", self.tmp],
                               "cannot read")):
            result = self.kit_judge(*options, self.path("tests"), right)
            self.assertEqual(2, result.returncode, options)
            self.assertIn(said, result.stderr, options)


if __name__ == "__main__":
    unittest.main()
