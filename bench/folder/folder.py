#!/usr/bin/env python3
"""Packing a folder tree with the unlha32 host command.

The tree is curl-src.tar of the bench corpus, unpacked. Each round runs, in
an order that turns from round to round:
  * ours-tree: `unlha32 a OUT.lzh curl` (the folder),
  * jlha-tree: `jlha aq OUT.lzh curl` (the same folder),
  * ours-tar:  `unlha32 a OUT.lzh curl-src.tar` (the same files as one tar),
each into a new archive. The ratios are taken within each round, so that a
busy machine slows all three alike, and their medians are judged:
jlha-tree / ours-tree >= 2 and ours-tree / ours-tar <= 1.25. Then the peak
resident set (GNU time) of ours-tree beside ours-tar, and our archive
checked by lhasa (every CRC) with its member count.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build", "bench"))
OURS = os.path.join(BUILD, "bin", "unlha32")
CORPUS = os.path.join(os.environ.get("HIMO_SHARED_DIR", os.path.join(ROOT, "..", "shared")), "bench", "corpus")
ROUNDS = int(os.environ.get("ROUNDS", "9"))
TAR = os.path.join(CORPUS, "curl-src.tar")


def timed(argv, cwd, out):
    if os.path.exists(out):
        os.remove(out)
    t0 = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - t0
    if status != 0:
        sys.exit("bench/folder: failed (%d): %s" % (status, " ".join(argv)))
    return seconds


def peak_kb(argv, cwd, out):
    if os.path.exists(out):
        os.remove(out)
    with tempfile.NamedTemporaryFile("r") as report:
        status = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + argv, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status != 0:
            sys.exit("bench/folder: failed: " + " ".join(argv))
        return int(report.read().split()[-1])


def main():
    if not os.access(OURS, os.X_OK):
        sys.exit("build the bench preset first: cmake --preset bench && cmake --build --preset bench")
    if not shutil.which("jlha"):
        sys.exit("jlha is not installed (tools/setup.sh installs it)")
    work = tempfile.mkdtemp(prefix="himo-folder-bench-")
    try:
        with tarfile.open(TAR) as t:
            t.extractall(work)
        files = sum(len(f) for _, _, f in os.walk(os.path.join(work, "curl")))
        folders = sum(len(d) for _, d, _ in os.walk(os.path.join(work, "curl"))) + 1
        tar_copy = os.path.join(work, "curl-src.tar")
        shutil.copyfile(TAR, tar_copy)
        out = {name: os.path.join(work, name + ".lzh") for name in ("ours-tree", "jlha-tree", "ours-tar")}
        commands = {
            "ours-tree": [OURS, "a", out["ours-tree"], "curl"],
            "jlha-tree": ["jlha", "aq", out["jlha-tree"], "curl"],
            "ours-tar": [OURS, "a", out["ours-tar"], "curl-src.tar"],
        }
        names = list(commands)
        times = {n: [] for n in names}
        vs_jlha, vs_tar = [], []
        for r in range(ROUNDS + 1):
            order = names[r % 3:] + names[:r % 3]
            got = {n: timed(commands[n], work, out[n]) for n in order}
            if r == 0:
                continue   # warm-up: page cache, the JVM's files
            for n in names:
                times[n].append(got[n])
            vs_jlha.append(got["jlha-tree"] / got["ours-tree"])
            vs_tar.append(got["ours-tree"] / got["ours-tar"])

        print("tree of curl-src.tar: %d files in %d folders; %d rounds, medians" % (files, folders, ROUNDS))
        print("%-10s %9s %12s" % ("command", "seconds", "archive"))
        for n in names:
            print("%-10s %9.3f %12d" % (n, statistics.median(times[n]), os.path.getsize(out[n])))
        speed = statistics.median(vs_jlha)
        overhead = statistics.median(vs_tar)
        print("jlha-tree / ours-tree: %.2f (min %.2f, max %.2f)  target >= 2.0  %s"
              % (speed, min(vs_jlha), max(vs_jlha), "PASS" if speed >= 2.0 else "FAIL"))
        print("ours-tree / ours-tar:  %.2f (min %.2f, max %.2f)  target <= 1.25 %s"
              % (overhead, min(vs_tar), max(vs_tar), "PASS" if overhead <= 1.25 else "FAIL"))

        tree_kb = peak_kb(commands["ours-tree"], work, out["ours-tree"])
        tar_kb = peak_kb(commands["ours-tar"], work, out["ours-tar"])
        print("peak resident set: ours-tree %d KB, ours-tar %d KB" % (tree_kb, tar_kb))

        check = subprocess.run([shutil.which("lhasa") or "lha", "t", out["ours-tree"]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        listing = subprocess.run([OURS, "l", out["ours-tree"]], stdout=subprocess.PIPE).stdout.decode()
        members = sum(1 for line in listing.splitlines() if "curl/" in line)
        ok = check.returncode == 0 and members == files + folders
        print("lhasa checks our archive: %s, %d members (%d files and %d folders expected)  %s"
              % ("ok" if check.returncode == 0 else "FAILED", members, files, folders, "PASS" if ok else "FAIL"))
        return 0 if speed >= 2.0 and overhead <= 1.25 and ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
