# mypy: disallow-untyped-calls=False
# (Dask's comm and server calls carry no type hints.)
"""The roles of a cluster's certificates (scheduler, worker, client: the common name that
kit-judge cluster-certs gives each), and what each may ask of the scheduler and of a worker:
a certificate in the wrong role is refused at its first request, with a reply that says why.
Also the TLS handshake a client or worker tries before Dask's own, which tells a refused
certificate, a scheduler of another cluster and a scheduler without TLS apart from a scheduler
that is not there."""

import dataclasses
import os
import socket
import ssl
import tempfile
import time
from typing import TYPE_CHECKING, Any, Callable, Dict, FrozenSet, Optional, Tuple
from urllib.parse import urlsplit

from .errors import UsageError

if TYPE_CHECKING:
    from distributed import Security

ROLES = ("scheduler", "worker", "client")
COMMON_NAME = "kit-judge {}"



@dataclasses.dataclass(frozen=True)
class Ops:
    """The requests a role may make of a server: those named, or every one but those named."""
    named: FrozenSet[str] = frozenset()
    every_but: bool = False

    def __contains__(self, op: object) -> bool:
        return (op not in self.named) if self.every_but else (op in self.named)


# A client is the jury of its cluster: it asks anything but to join as a worker. A worker asks
# the scheduler to join (its stream then carries the rest), its heartbeats and its slots, and
# another worker for the data one of its tasks needs and whether it answers (its identity),
# and who the scheduler is (as a client does first). The scheduler drives its workers.
SCHEDULER_SERVES: Dict[Optional[str], Ops] = {
    "client": Ops(frozenset({"register-worker"}), every_but=True),
    "worker": Ops(frozenset({"register-worker", "heartbeat_worker", "set_resources",
                             "identity"})),
}
WORKER_SERVES: Dict[Optional[str], Ops] = {
    "scheduler": Ops(every_but=True),
    "worker": Ops(frozenset({"get_data", "identity"})),
}
JOIN_OPS = frozenset({"register-worker", "register-client"})  # Their comm becomes a stream.
ROLE_NEEDED = {"register-worker": "worker", "register-client": "client"}


def role_of(peercert: Optional[Dict[str, Any]]) -> Optional[str]:
    """The role of a peer's certificate, None when it has none of ours."""
    for relative_name in (peercert or {}).get("subject", ()):
        for key, value in relative_name:
            if key == "commonName":
                for role in ROLES:
                    if value == COMMON_NAME.format(role):
                        return role
    return None


def refusal(role: Optional[str], op: str, server: str) -> str:
    shown = f"the certificate of a kit-judge {role}" if role else "a certificate of no role"
    needs = ROLE_NEEDED.get(op)
    if needs is not None:
        return (f"refused by the {server}: {shown}; joining as a {needs} needs the cluster's "
                f"{needs} certificate ({needs}.pem)")
    return f"refused by the {server}: {shown} may not ask for {op}"


def gate(server: Any, serves: Dict[Optional[str], Ops], name: str,
         log: Callable[[str], None]) -> None:
    """SERVER (a Dask scheduler or worker, before it listens) answers each peer only what
    SERVES lets its certificate's role ask; anything else is refused with a reply that says
    why, and the connection closed."""
    handle_comm = server.handle_comm

    def gated(comm: Any) -> Any:
        role = role_of(comm.extra_info.get("peercert"))
        comm.read = checked_reads(comm, comm.read, serves, role, name, log)
        return handle_comm(comm)

    server.handle_comm = gated


def checked_reads(comm: Any, read: Callable[..., Any], serves: Dict[Optional[str], Ops], role: Optional[str], name: str,
                  log: Callable[[str], None]) -> Callable[..., Any]:
    from distributed.comm.core import CommClosedError
    joined = False

    async def checked(deserializers: Any = None) -> Any:
        nonlocal joined
        message = await read(deserializers)
        if joined or not isinstance(message, dict):
            return message
        op = str(message.get("op"))
        if op in serves.get(role, Ops()):
            joined = op in JOIN_OPS  # What follows is the stream of a worker or client.
            return message
        why = refusal(role, op, name)
        log(f"{comm.peer_address}: {why}")
        try:
            # The answers by which a Dask worker or client says why it could not join.
            if op == "register-client":
                await comm.write([{"op": "stream-start", "error": why}])
            else:
                await comm.write({"status": "error", "message": why, "time": time.time()})
        finally:
            comm.abort()
        raise CommClosedError(why)

    return checked


@dataclasses.dataclass(frozen=True)
class Certificates:
    """A role's certificates, read from FOLDER's ca.pem, ROLE.pem and ROLE-key.pem as it
    starts (before a start as root drops to its user, who may not read the key)."""
    folder: str
    role: str
    ca: str
    certificate: str
    key: str


def read_certificates(folder: str, role: str) -> Certificates:
    paths = [os.path.join(folder, name) for name in ("ca.pem", f"{role}.pem", f"{role}-key.pem")]
    texts = []
    for path in paths:
        try:
            with open(path) as file:
                texts.append(file.read())
        except (OSError, UnicodeDecodeError) as error:
            raise UsageError(f"--cluster-tls {folder}: cannot read {path}: "
                             f"{getattr(error, 'strerror', None) or error}") from None
        if "\n" not in texts[-1]:  # Dask takes a text of one line for a file name.
            raise UsageError(f"--cluster-tls {folder}: {path} is not a PEM file")
    return Certificates(folder, role, *texts)


def security(certificates: Optional[Certificates]) -> "Optional[Security]":
    """Dask's TLS settings for the role of CERTIFICATES: each side shows a certificate signed by
    the CA, or is refused."""
    if certificates is None:
        return None
    from distributed import Security
    role = certificates.role
    return Security(tls_ca_file=certificates.ca, require_encryption=True, **{
        f"tls_{role}_cert": certificates.certificate, f"tls_{role}_key": certificates.key})


def tls_context(certificates: Certificates) -> ssl.SSLContext:
    context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cadata=certificates.ca)
    context.check_hostname = False  # A cluster's own CA, and addresses rather than names.
    with tempfile.TemporaryDirectory(prefix="kit-judge-tls-") as folder:
        path = os.path.join(folder, "pair.pem")
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as file:
            file.write(certificates.certificate + "\n" + certificates.key)
        context.load_cert_chain(path)
    # TLS 1.2: a server that refuses the certificate says so within the handshake.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


def host_and_port(address: str) -> Tuple[str, int]:
    parts = urlsplit(address if "://" in address else "tcp://" + address)
    if parts.hostname is None or parts.port is None:
        raise UsageError(f"{address}: not an address of the form tls://HOST:PORT")
    return parts.hostname, parts.port


def try_handshake(address: str, certificates: Optional[Certificates], seconds: float) -> None:
    """Refuses with the reason when the scheduler at ADDRESS would refuse this certificate,
    shows one of another role or of another CA, or speaks no TLS (CONTEXT None: a plain tcp://
    address, and a scheduler that speaks TLS is named so); OSError when it cannot be reached."""
    host, port = host_and_port(address)
    with socket.create_connection((host, port), timeout=seconds) as plain:
        if certificates is None:
            probe = ssl.create_default_context()
            probe.check_hostname, probe.verify_mode = False, ssl.CERT_NONE
            try:
                with probe.wrap_socket(plain):
                    pass
            except ssl.SSLError as error:
                if "WRONG_VERSION_NUMBER" in str(error) or "record layer" in str(error):
                    return
            except OSError:
                return
            raise UsageError(f"{address}: the scheduler speaks TLS: use tls:// with "
                             "--cluster-tls FOLDER")
        try:
            with tls_context(certificates).wrap_socket(plain) as secured:
                role = role_of(secured.getpeercert())
        except ssl.SSLCertVerificationError as error:
            raise UsageError(f"{address}: its certificate is not signed by this cluster's "
                             f"ca.pem ({error.verify_message})") from None
        except ssl.SSLError as error:
            if "WRONG_VERSION_NUMBER" in str(error) or "record layer" in str(error):
                raise UsageError(f"{address}: speaks no TLS (a tcp:// scheduler?)") from None
            raise UsageError(f"{address}: refused this certificate in the TLS handshake "
                             f"({error.reason or error}): not one of that cluster's") from None
        if role != "scheduler":
            shown = f"a kit-judge {role}'s" if role else "one of no kit-judge role"
            raise UsageError(f"{address}: shows {shown} certificate, not the scheduler's")
