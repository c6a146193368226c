#!/usr/bin/python3
# mypy: disallow-untyped-calls=False
# (Dask's client calls carry no type hints.)
"""kit-judge on a Dask cluster of this machine against local kit-judge -j, taking turns, medians:
  (a) 8 solutions x 50 tests of ~100 ms each judged by 1, 2 and 4 workers of 2 slots each
      (kit-judge scheduler, each worker and the client in network namespaces of their own), each against a local session with as many
      parallel runs (-j 2, 4, 8): the cluster's speed-up over one worker, and its cost per run
      over the local session, in slot time: the difference of the two sessions' times less
      that of two sessions of a single run (the session's fixed cost: Dask's import, the TLS
      connection, the first data), times the slots, over the runs;
  (b) a worker SIGKILLed in the middle of a session of 2 workers: how long the scheduler took
      to see it gone (its log), how many runs it sent elsewhere, and the session's time
      against an undisturbed one and one of a single worker;
  (c) a worker frozen (SIGSTOP), and one cut off (its link down for 20 s), in the middle of a
      session of 2 workers: the session's time against the same;
  (d) inputs and solutions of 1.5 MiB, past what goes with each task (the workers fetch them
      from one another), on 3 workers: the holder of the last test's data frozen, or cut off
      for 20 s, 2 s into the session: its time against the undisturbed session's.
Prints figures; it passes or fails nothing. Run as root (the namespaces need it) by the
system's Python (python3-distributed).

Usage: bench/cluster_bench.py [BIN_DIR] [ROUNDS]   (defaults build/bin, 3)
"""

import datetime
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, Dict, List, Tuple

# The tests' network namespaces and their Dask client of questions.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "judge"))
from cluster_test import OWN, QUESTIONS, SCHEDULER_PORT, Network  # noqa: E402

SOLUTIONS = 8
TESTS = 50
SLOTS = 2
RUN_SECONDS = 0.1
# Run as root, the scheduler and the workers run as a user made for the benchmark.
USER = f"cluster-bench{os.getpid()}" if os.geteuid() == 0 else None


# Part (d)'s.
LARGE_SOLUTIONS = 2
LARGE_TESTS = 24
LARGE_RUN_SECONDS = 0.4
LARGE_BYTES = 3 << 19


def make_problem(work: str, solutions_count: int = SOLUTIONS, tests_count: int = TESTS,
                 seconds: float = RUN_SECONDS, padding: int = 0) -> Tuple[str, List[str]]:
    """TESTS_COUNT tests and SOLUTIONS_COUNT solutions of SECONDS a run in WORK, each input
    and solution PADDING bytes longer."""
    tests = os.path.join(work, "tests")
    os.makedirs(tests)
    for number in range(1, tests_count + 1):
        with open(os.path.join(tests, f"{number}.in"), "w") as file:
            file.write(f"{number} 1\n" + " " * padding)
        with open(os.path.join(tests, f"{number}.ans"), "w") as file:
            file.write(f"{number + 1}\n")
    solutions = []
    for index in range(solutions_count):
        path = os.path.join(work, f"solution{index}")
        with open(path, "w") as file:
            file.write(f"#!/bin/sh\nread a b; sleep {seconds}; echo $((a + b)); exit\n" +
                       "#" * padding)
        os.chmod(path, 0o755)
        solutions.append(path)
    return tests, solutions


class Cluster:
    """kit-judge scheduler and workers across network namespaces of the benchmark's (the
    tests' Network), each server with a /tmp of its own, and a client namespace whose Dask
    client answers the benchmark's questions."""

    def __init__(self, kit_judge: str, work: str) -> None:
        self.kit_judge = kit_judge
        self.work = work
        self.certs = os.path.join(work, "certs")
        subprocess.run([kit_judge, "cluster-certs", self.certs], check=True,
                       stdout=subprocess.DEVNULL)
        self.network = Network()
        self.network.add("client")
        self.address = f"tls://{self.network.add('scheduler')}:{SCHEDULER_PORT}"
        self.user = ["--user", USER] if USER else []
        self.scheduler_log = os.path.join(work, "scheduler.log")
        with open(self.scheduler_log, "wb") as log:
            self.scheduler = subprocess.Popen(self.network.command("scheduler", [
                kit_judge, "scheduler", self.address, "--cluster-tls", f"{OWN}/certs"] +
                self.user, self.own_folder("scheduler")), stdout=log, stderr=log,
                env=dict(os.environ, TMPDIR="/tmp"))
        for _ in range(600):
            with open(self.scheduler_log, "rb") as log:
                if b"listening at" in log.read():
                    break
            time.sleep(0.1)
        self.questions = subprocess.Popen(self.client_command([
            "/usr/bin/python3", "-c", QUESTIONS, self.address, self.certs]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.workers: List["subprocess.Popen[bytes]"] = []
        self.names: List[str] = []  # Their namespaces'.

    def own_folder(self, name: str) -> str:
        """The certificates of NAME's role in a folder of its own, seen at /mnt."""
        role = "scheduler" if name == "scheduler" else "worker"
        folder = os.path.join(self.work, name, "certs")
        os.makedirs(folder)
        for file_name in ("ca.pem", f"{role}.pem", f"{role}-key.pem"):
            shutil.copy(os.path.join(self.certs, file_name), folder)
        return os.path.dirname(folder)

    def client_command(self, command: List[str]) -> List[str]:
        return list(self.network.command("client", command))

    def ask(self, question: str) -> object:
        assert self.questions.stdin is not None and self.questions.stdout is not None
        self.questions.stdin.write(question + "\n")
        self.questions.stdin.flush()
        return json.loads(self.questions.stdout.readline())

    def judging_workers(self) -> int:
        return int(str(self.ask("judging_workers")))

    def holder_of(self, test_number: int) -> int:
        """The index of a worker that holds the data of test TEST_NUMBER."""
        held = self.ask("who_has")
        assert isinstance(held, dict)
        addresses = [address for key, holders in held.items()
                     if key.endswith(f"-test-{test_number}") for address in holders]
        if not addresses:
            sys.exit(f"no worker holds test {test_number}")
        host = addresses[0].split("://")[1].rsplit(":", 1)[0]
        return next(index for index, name in enumerate(self.names)
                    if self.network.address(name) == host)

    def wait_for_workers(self, count: int) -> None:
        for _ in range(1200):
            if self.judging_workers() == count:
                return
            time.sleep(0.1)
        sys.exit(f"not {count} workers in 120 s")

    def start_workers(self, count: int) -> None:
        wanted = len(self.live_workers()) + count
        for _ in range(count):
            name = f"worker{len(self.workers)}"
            self.network.add(name)
            self.names.append(name)
            log = open(os.path.join(self.work, f"{name}.log"), "wb")
            self.workers.append(subprocess.Popen(self.network.command(name, [
                self.kit_judge, "worker", self.address, "--slots", str(SLOTS),
                "--cluster-tls", f"{OWN}/certs", "--listen-port", "8790"] + self.user,
                self.own_folder(name)), stdout=log, stderr=log,
                env=dict(os.environ, TMPDIR="/tmp")))
            log.close()
        self.wait_for_workers(wanted)

    def live_workers(self) -> List["subprocess.Popen[bytes]"]:
        return [worker for worker in self.workers if worker.poll() is None]

    def stop_workers(self) -> None:
        for worker in self.live_workers():
            worker.terminate()
            worker.wait()
        self.wait_for_workers(0)

    def close(self) -> None:
        for worker in self.live_workers():
            worker.terminate()
            worker.wait()
        self.questions.terminate()
        self.questions.wait()
        self.scheduler.terminate()
        self.scheduler.wait()
        self.network.close()


def session_seconds(command: List[str], solutions: int = SOLUTIONS, tests: int = TESTS) -> float:
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - start
    text = done.stdout.decode(errors="replace")
    if done.returncode != 0 or text.count(f"Total: {tests * 10} of {tests * 10}") != solutions:
        sys.exit(f"a session failed ({done.returncode}):\n{text[-3000:]}")
    return seconds


def scaling(cluster: Cluster, kit_judge: str, judged: List[str], one_run: List[str],
            rounds: int) -> None:
    runs = SOLUTIONS * TESTS
    print(f"(a) {SOLUTIONS} solutions x {TESTS} tests of {RUN_SECONDS * 1000:.0f} ms, "
          f"{SLOTS} slots a worker, median of {rounds} rounds taking turns with local -j")
    medians: Dict[int, Tuple[float, float]] = {}
    for workers in (1, 2, 4):
        cluster.start_workers(workers)
        slots = workers * SLOTS
        times: Dict[str, List[float]] = {"cluster": [], "local": [], "cluster 1": [],
                                         "local 1": []}
        on_cluster_command = cluster.client_command([
            kit_judge, "--cluster", cluster.address, "--cluster-tls", cluster.certs, "-t", "18T",
            "-j", str(slots)])
        local_command = [kit_judge, "-t", "18T", "-j", str(slots)]
        for _ in range(rounds):
            times["cluster"].append(session_seconds(on_cluster_command + judged))
            times["local"].append(session_seconds(local_command + judged))
            times["cluster 1"].append(session_seconds(on_cluster_command + one_run, 1, 1))
            times["local 1"].append(session_seconds(local_command + one_run, 1, 1))
        cluster.stop_workers()
        on_cluster, local = statistics.median(times["cluster"]), statistics.median(times["local"])
        fixed = statistics.median(times["cluster 1"]) - statistics.median(times["local 1"])
        medians[workers] = (on_cluster, local)
        per_run = (on_cluster - local - fixed) * slots / runs * 1000
        print(f"  {workers} worker(s): cluster {on_cluster:.2f} s, local -j {slots} "
              f"{local:.2f} s; cluster/local {on_cluster / local:.3f}; fixed cost of a "
              f"session {fixed * 1000:+.0f} ms; cost per run {per_run:+.2f} ms of slot time")
    one = medians[1][0]
    for workers in (2, 4):
        speedup = one / medians[workers][0]
        print(f"  speed-up of {workers} workers over 1: {speedup:.2f} "
              f"({speedup / workers:.2f} x {workers})")


def log_time(line: str) -> float:
    stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f")
    return stamp.timestamp()


def recovery(cluster: Cluster, kit_judge: str, judged: List[str]) -> None:
    print("(b) a worker of 2 SIGKILLed 5 s into the session")
    command = cluster.client_command([kit_judge, "--cluster", cluster.address, "--cluster-tls",
                                      cluster.certs, "-t", "18T", "-j", str(2 * SLOTS)] + judged)
    cluster.start_workers(1)
    single = session_seconds(command)
    cluster.start_workers(1)
    undisturbed = session_seconds(command)
    with open(cluster.scheduler_log, "rb") as log:
        log_offset = len(log.read())
    start = time.monotonic()
    session = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(5)
    victim = cluster.live_workers()[0]
    killed_at = time.time()
    victim.send_signal(signal.SIGKILL)
    victim.wait()
    output = session.communicate()[0].decode(errors="replace")
    disturbed = time.monotonic() - start
    if output.count(f"Total: {TESTS * 10} of {TESTS * 10}") != SOLUTIONS:
        sys.exit(f"the session with a kill failed:\n{output[-3000:]}")
    cluster.stop_workers()
    with open(cluster.scheduler_log, "rb") as log:
        log.seek(log_offset)
        lines = log.read().decode(errors="replace").splitlines()
    removed = [line for line in lines if "Remove worker" in line]
    seen = log_time(removed[0]) - killed_at if removed else float("nan")
    moved = re.search(r"processing: (\d+)", removed[0]) if removed else None
    # The work left at the kill, at half the speed: what the session would take at best.
    best = 5 + (undisturbed - 5) * 2
    print(f"  the scheduler saw it gone {seen * 1000:.0f} ms after the kill and sent "
          f"{moved.group(1) if moved else '?'} of its runs to the other worker")
    print(f"  session: {disturbed:.2f} s with the kill, {undisturbed:.2f} s undisturbed, "
          f"{single:.2f} s on one worker; at best {best:.2f} s with the kill: "
          f"{disturbed - best:+.2f} s lost to the kill")
    frozen(cluster, command, undisturbed, best)


def frozen(cluster: Cluster, command: List[str], undisturbed: float, best: float) -> None:
    """(c) A worker of 2 frozen (SIGSTOP), and one cut off (its link down for 20 s), 5 s into
    the session: the session's time against the undisturbed one and the best with one worker
    gone at 5 s."""
    print("(c) a worker of 2 frozen, or cut off for 20 s, 5 s into the session")
    for what in ("frozen", "cut off"):
        cluster.start_workers(2)
        output, seconds = disturbed_session(cluster, command, what, 5,
                                            lambda: len(cluster.workers) - 2)
        if output.count(f"Total: {TESTS * 10} of {TESTS * 10}") != SOLUTIONS:
            sys.exit(f"the session with a worker {what} failed:\n{output[-3000:]}")
        time.sleep(max(0.0, 26 - seconds))  # The cable back in: 20 s after the cut at 5 s.
        cluster.stop_workers()
        print(f"  {what}: {seconds:.2f} s, {seconds - undisturbed:+.2f} s over the undisturbed "
              f"session, {seconds - best:+.2f} s over the best with the worker gone at 5 s")


def disturbed_session(cluster: Cluster, command: List[str], what: str, delay: float,
                      victim: Callable[[], int]) -> Tuple[str, float]:
    """COMMAND's output and seconds, the worker of index VICTIM() frozen (SIGSTOP) or cut off
    for 20 s, as WHAT says, DELAY seconds into the session."""
    start = time.monotonic()
    session = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(delay)
    index = victim()
    process, name = cluster.workers[index], cluster.names[index]
    if what == "frozen":
        process.send_signal(signal.SIGSTOP)
    else:
        cluster.network.set_link(name, False)
        threading.Timer(20, cluster.network.set_link, (name, True)).start()
    output = session.communicate()[0].decode(errors="replace")
    seconds = time.monotonic() - start
    if what == "frozen":
        process.send_signal(signal.SIGCONT)
    return output, seconds


def large_holder(cluster: Cluster, kit_judge: str, work: str) -> None:
    """(d) The holder of a large test's data frozen (SIGSTOP), or cut off for 20 s, 2 s into
    a session of 3 workers whose inputs and solutions the workers fetch from one another."""
    print(f"(d) {LARGE_SOLUTIONS} solutions x {LARGE_TESTS} tests of "
          f"{LARGE_RUN_SECONDS * 1000:.0f} ms, inputs and solutions of "
          f"{LARGE_BYTES / (1 << 20):.1f} MiB, 3 workers: the holder of the last test's data "
          "frozen, or cut off for 20 s, 2 s into the session")
    tests, solutions = make_problem(os.path.join(work, "large"), LARGE_SOLUTIONS, LARGE_TESTS,
                                    LARGE_RUN_SECONDS, LARGE_BYTES)
    command = cluster.client_command([kit_judge, "--cluster", cluster.address, "--cluster-tls",
                                      cluster.certs, "-t", "18T", tests] + solutions)
    cluster.start_workers(3)
    undisturbed = session_seconds(command, LARGE_SOLUTIONS, LARGE_TESTS)
    print(f"  undisturbed: {undisturbed:.2f} s")
    for what in ("frozen", "cut off"):
        output, seconds = disturbed_session(cluster, command, what, 2,
                                            lambda: cluster.holder_of(LARGE_TESTS))
        points = LARGE_TESTS * 10
        if output.count(f"Total: {points} of {points}") != LARGE_SOLUTIONS:
            sys.exit(f"the session with the holder {what} failed:\n{output[-3000:]}")
        time.sleep(max(0.0, 23 - seconds))  # The cable back in: 20 s after the cut at 2 s.
        cluster.wait_for_workers(3)  # The frozen one found itself given up, and joined again.
        print(f"  {what}: {seconds:.2f} s, {seconds - undisturbed:+.2f} s over the undisturbed "
              "session")
    cluster.stop_workers()


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                              os.path.join(here, "..", "build", "bin"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    if os.geteuid() != 0:
        sys.exit("cluster_bench.py: run it as root: it makes network namespaces")
    kit_judge = os.path.join(bin_dir, "kit-judge")
    work = tempfile.mkdtemp(prefix="cluster-bench-")
    os.chmod(work, 0o755)  # The workers' user reads the certificates' folder.
    if USER:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", USER], check=True)
    try:
        tests, solutions = make_problem(work)
        one_test = os.path.join(work, "one-test")
        os.makedirs(one_test)
        for name in ("1.in", "1.ans"):
            shutil.copy(os.path.join(tests, name), one_test)
        cluster = Cluster(kit_judge, work)
        try:
            scaling(cluster, kit_judge, [tests] + solutions, [one_test, solutions[0]], rounds)
            recovery(cluster, kit_judge, [tests] + solutions)
            large_holder(cluster, kit_judge, work)
        finally:
            cluster.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if USER:
            subprocess.run(["userdel", USER])


if __name__ == "__main__":
    main()
