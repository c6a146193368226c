# mypy: disallow-untyped-calls=False
# (Dask's client and worker calls carry no type hints.)
"""kit-judge worker ADDRESS: a Dask worker that judges for the cluster's clients with the kit it
comes with, each of its slots one build or run at a time, every run in the sandbox, as an
unprivileged user. It does not start without the kit's programs or a working sandbox, nor
with a certificate the scheduler refuses; it joins its scheduler again whenever it is lost."""

import argparse
import ast
import asyncio
import dataclasses
import logging
import os
import shutil
import signal
import time
from typing import TYPE_CHECKING, Any, List, Optional, cast

from . import cluster_tasks, numbers, privileges, stops
from .cleanup import remove_stale_folders, remove_tree, temporary_folder
from .cluster import check_address
from .cluster_roles import (WORKER_SERVES, Certificates, gate, read_certificates, security,
                            try_handshake)
from .errors import PROG, Interrupted, UsageError, warn
from .kit_files import kit_programs
from .processes import Guardian
from .options import ArgumentParser
from .sandbox import Sandbox

if TYPE_CHECKING:
    from distributed.diagnostics.plugin import WorkerPlugin

# How long a worker tries to join its scheduler before it starts again, and the bounds of the
# wait between two starts while the scheduler is away: at first a second, doubled each time.
JOIN_SECONDS = 30
BACKOFF_FIRST_SECONDS = 1
BACKOFF_MOST_SECONDS = 30
HANDSHAKE_SECONDS = 10
# A fetch of a run's data from another worker that has not ended after FETCH_PATIENCE_SECONDS
# asks that worker whether it still answers, and so on each time as long again; one that does
# not answer within PEER_ANSWER_SECONDS (frozen, or its link cut) is given up for the data.
FETCH_PATIENCE_SECONDS = 2
PEER_ANSWER_SECONDS = 5


@dataclasses.dataclass(frozen=True)
class WorkerOptions:
    """kit-judge worker's command line, checked."""
    address: str
    slots: int
    cluster_tls: Optional[str]
    listen_port: Optional[str]
    user: Optional[str]
    insecure: bool


def parse_worker_options(argv: List[str]) -> WorkerOptions:
    parser = ArgumentParser(prog=f"{PROG} worker",
                            description="Judge for the clients of a kit-judge scheduler.")
    parser.add_argument("address", metavar="ADDRESS", help="the scheduler, tls://HOST:PORT")
    parser.add_argument("--slots", type=numbers.jobs, default=numbers.default_jobs(),
                        help=f"runs at a time (default {numbers.default_jobs()} here)")
    parser.add_argument("--cluster-tls", metavar="FOLDER",
                        help="FOLDER with ca.pem, worker.pem and worker-key.pem")
    parser.add_argument("--listen-port", metavar="PORT[:LAST]", type=listen_ports,
                        help="the port (or the first free of a range) that the scheduler and "
                        "the other workers reach this one at (default: any)")
    parser.add_argument("--user", metavar="NAME",
                        help="started as root: the unprivileged user it judges as")
    parser.add_argument("--insecure", action="store_true",
                        help="allow a plain tcp:// address that is not loopback")
    parsed = parser.parse_args(argv)
    check_address(parsed.address, parsed.cluster_tls, parsed.insecure)
    return WorkerOptions(parsed.address, parsed.slots, parsed.cluster_tls, parsed.listen_port,
                         parsed.user, parsed.insecure)


def listen_ports(text: str) -> str:
    parts = text.split(":")
    if len(parts) > 2 or not all(part.isdigit() and 0 < int(part) < 65536 for part in parts) or (
            len(parts) == 2 and int(parts[0]) > int(parts[1])):
        raise argparse.ArgumentTypeError(f"{text}: not a port or a range FIRST:LAST")
    return text


def judging_kit(bin_dir: str, scratch: str) -> cluster_tasks.WorkerKit:
    """The kit beside this program and its sandbox, or why the worker cannot judge."""
    programs, kit_exec = kit_programs(bin_dir)
    if shutil.which("bwrap") is None:
        raise UsageError("bwrap is not installed: a worker runs every solution in the sandbox")
    if os.environ.get("KIT_JUDGE_SANDBOX") == "off":
        raise UsageError("KIT_JUDGE_SANDBOX=off: a worker runs every solution in the sandbox")
    Sandbox(kit_exec, programs["Tiklim"], scratch, True, {}).close()  # Refuses if it fails.
    # Forked before Dask starts a thread.
    return cluster_tasks.WorkerKit(programs, kit_exec, scratch, Guardian())


class Serving:
    """The worker's life: joined to the scheduler again each time it is lost, until a signal
    ends it (exit 0) or a fault of its own does (its certificate refused: exit 2)."""

    def __init__(self, options: WorkerOptions, certificates: Optional[Certificates],
                 kit: cluster_tasks.WorkerKit) -> None:
        self.options = options
        self.certificates = certificates
        self.kit = kit
        self.stopping = False
        self.worker: Any = None

    def stop(self) -> None:
        self.stopping = True
        if self.worker is not None:
            # Leaving the scheduler first: it sends this worker's runs to the others at once.
            asyncio.ensure_future(self.worker.close())

    async def run(self) -> None:
        loop = asyncio.get_running_loop()
        for number in stops.SIGNALS:
            loop.add_signal_handler(number, self.stop)
        stops.check()  # A signal while it started.
        backoff = BACKOFF_FIRST_SECONDS
        while not self.stopping:
            if await self.serve_once():
                backoff = BACKOFF_FIRST_SECONDS
            if self.stopping:
                break
            say(f"the scheduler at {self.options.address} is away: joining again in "
                f"{backoff} s")
            await asyncio.sleep(backoff)
            backoff = min(2 * backoff, BACKOFF_MOST_SECONDS)

    async def serve_once(self) -> bool:
        """One life of the worker: whether it joined the scheduler."""
        try:
            await asyncio.to_thread(try_handshake, self.options.address, self.certificates,
                                    HANDSHAKE_SECONDS)
        except (OSError, TimeoutError) as error:
            say(f"cannot reach the scheduler at {self.options.address}: {error}")
            return False
        worker = self.worker = judging_worker_class()(
            self.options.address, nthreads=self.options.slots,
            resources={cluster_tasks.SLOT: self.options.slots,
                       cluster_tasks.DATA: cluster_tasks.DATA_PLENTY},
            security=security(self.certificates), memory_limit=0,
            local_directory=os.path.join(self.kit.scratch, "dask"), death_timeout=JOIN_SECONDS,
            dashboard=False, dashboard_address="127.0.0.1:0", port=self.options.listen_port,
            startup_information={cluster_tasks.VERSIONS_KEY: cluster_tasks.worker_versions},
            # This life's sessions: a plugin by its methods (its module loads without Dask).
            plugins=(cast("WorkerPlugin", cluster_tasks.JudgingState(self.kit)),))
        gate(worker, WORKER_SERVES, "worker", logging.getLogger("distributed.worker").warning)
        try:
            await worker
        except RuntimeError as error:
            refused = refusal_of(error.__cause__)
            if refused is None:
                raise
            raise UsageError(refused) from None
        except (OSError, TimeoutError) as error:
            await worker.close()
            say(f"could not join the scheduler at {self.options.address}: {error}")
            return False
        say(f"joined the scheduler at {self.options.address} as {worker.address}")
        await worker.finished()
        self.worker = None
        return True


def judging_worker_class() -> Any:
    """Dask's Worker, but for its fetches of data from other workers: Dask waits for ever for
    the answer of a worker that stopped answering without its connection closing (a frozen
    machine, or for a while a cut link), and with it every run that needs that data. Such a
    fetch is given up as if its connection had closed, which Dask answers by fetching the data
    from another worker that holds it, or, once the scheduler has given that worker up, from
    the one that made it again."""
    from distributed import Worker
    from distributed.worker_state_machine import GatherDepNetworkFailureEvent

    class JudgingWorker(Worker):
        async def gather_dep(self, worker: str, to_gather: Any, total_nbytes: int, *,
                             stimulus_id: str) -> Any:
            fetch = asyncio.ensure_future(super().gather_dep(
                worker, to_gather, total_nbytes, stimulus_id=stimulus_id))
            while not (await asyncio.wait({fetch}, timeout=FETCH_PATIENCE_SECONDS))[0]:
                if not await self.answers(worker):
                    fetch.cancel()
                    self.rpc.remove(worker)  # Its connections, the one that waits among them.
                    say(f"the worker {worker} did not answer in {PEER_ANSWER_SECONDS} s: its "
                        "data is fetched elsewhere")
                    return GatherDepNetworkFailureEvent(
                        worker=worker, total_nbytes=total_nbytes,
                        stimulus_id=f"gather-dep-no-answer-{time.time()}")
            return fetch.result()

        async def answers(self, worker: str) -> bool:
            try:
                await asyncio.wait_for(self.rpc(worker).identity(), PEER_ANSWER_SECONDS)
            except OSError:  # Its timeout among them.
                return False
            except Exception:
                return True  # An answer, if not the one asked for.
            return True

    return JudgingWorker


def refusal_of(error: Optional[BaseException]) -> Optional[str]:
    """The scheduler's reason, when ERROR is its refusal of this worker's joining (which Dask
    gives as the repr of its answer)."""
    text = str(error)
    if not isinstance(error, ValueError) or ": {" not in text:
        return None
    try:
        answer = ast.literal_eval(text[text.index(": {") + 2:])
    except (ValueError, SyntaxError):
        return None
    message = answer.get("message") if isinstance(answer, dict) else None
    return message if isinstance(message, str) else None


def say(message: str) -> None:
    print(f"{PROG} worker: {message}", flush=True)


def worker_main(argv: List[str], bin_dir: str) -> int:
    # A scheduler or peer gone while this worker writes to it is Dask's to see, not a signal
    # that ends the worker (continued after a stop, it finds every connection gone).
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    scratch = ""
    kit: Optional[cluster_tasks.WorkerKit] = None
    try:
        options = parse_worker_options(argv)
        certificates = (read_certificates(options.cluster_tls, "worker")
                        if options.cluster_tls else None)
        privileges.drop_if_root(options.user, "worker", delegate=True)
        import dask
        dask.config.set({"distributed.worker.http.routes": []})  # No web page.
        remove_stale_folders()
        scratch = temporary_folder("worker-")
        kit = judging_kit(bin_dir, scratch)
        stops.check()
        asyncio.run(Serving(options, certificates, kit).run())
    except UsageError as error:
        warn(f"worker: {error}: not started" if kit is None else f"worker: {error}")
        return 2
    except OSError as error:
        warn(f"worker: {error}")
        return 2
    except Interrupted:
        return 130
    finally:
        if scratch and os.path.isdir(scratch):
            remove_tree(scratch)
    return 0
