"""Pieces the benchmark scripts share: the repository root, checked and
timed command runs, and file digests."""
import hashlib
import os
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_checked(cmd, cwd=None, stdout=subprocess.DEVNULL):
    """Runs cmd; raises RuntimeError (with the start of stderr) if it fails."""
    p = subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), p.returncode,
                                                   p.stderr.decode(errors="replace")[:200]))
    return p


def timed(cmd, cwd=None):
    """Seconds that cmd took; raises RuntimeError if it fails."""
    t = time.perf_counter()
    run_checked(cmd, cwd)
    return time.perf_counter() - t


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
