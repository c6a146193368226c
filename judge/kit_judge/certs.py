"""kit-judge cluster-certs FOLDER: a certificate authority of the cluster's own and, signed by
it, the certificates of the scheduler, of the workers and of the judging clients, made with
openssl."""

import os
import shutil
import subprocess
import tempfile
from typing import List

from .errors import UsageError, warn

ROLES = ("scheduler", "worker", "client")
DAYS = "3650"
# Elliptic-curve keys: quick to make and to use in every handshake.
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

USAGE = "usage: kit-judge cluster-certs FOLDER"


def openssl(arguments: List[str], cwd: str) -> None:
    done = subprocess.run(["openssl"] + arguments, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise UsageError(f"openssl {arguments[0]} failed: " +
                         done.stderr.decode(errors="replace").strip())


def make_certificates(folder: str) -> None:
    """ca.pem and ca-key.pem, and ROLE.pem and ROLE-key.pem for each role, in FOLDER; the keys
    readable by their owner only."""
    if shutil.which("openssl") is None:
        raise UsageError("openssl is not installed")
    existing = [name for name in ["ca.pem"] + [f"{role}.pem" for role in ROLES]
                if os.path.exists(os.path.join(folder, name))]
    if existing:
        raise UsageError(f"{folder}: already holds {', '.join(existing)}: nothing replaced")
    os.makedirs(folder, exist_ok=True)
    old_mask = os.umask(0o077)
    work = tempfile.mkdtemp(prefix="kit-judge-certs-")
    try:
        openssl(["req", "-x509"] + NEW_KEY + ["-keyout", "ca-key.pem", "-out", "ca.pem",
                                              "-days", DAYS, "-subj", "/CN=kit-judge cluster CA"],
                work)
        for role in ROLES:
            openssl(["req"] + NEW_KEY + [
                "-keyout", f"{role}-key.pem", "-out", f"{role}.csr",
                "-subj", f"/CN=kit-judge {role}"], work)
            openssl(["x509", "-req", "-in", f"{role}.csr", "-CA", "ca.pem", "-CAkey",
                     "ca-key.pem", "-CAcreateserial", "-days", DAYS, "-out", f"{role}.pem"],
                    work)
        for name in sorted(os.listdir(work)):
            if name.endswith(".pem"):
                shutil.move(os.path.join(work, name), os.path.join(folder, name))
    finally:
        os.umask(old_mask)
        shutil.rmtree(work, ignore_errors=True)
    for name in ["ca.pem"] + [f"{role}.pem" for role in ROLES]:
        os.chmod(os.path.join(folder, name), 0o644)


def certs_main(argv: List[str]) -> int:
    if len(argv) != 1 or argv[0].startswith("-"):
        warn(USAGE)
        return 2
    try:
        make_certificates(os.path.abspath(argv[0]))
    except (UsageError, OSError) as error:
        warn(str(error))
        return 2
    print(f"Made in {os.path.abspath(argv[0])}: ca.pem and ca-key.pem (keep the key apart), "
          "scheduler.pem, worker.pem, client.pem and their -key.pem files")
    return 0
