#!/usr/bin/env python3
"""Peak resident memory and small-file start-up of the unlha32 host command.

Peak RSS is what GNU time reports (the kernel's high-water mark). Times are
medians of many runs, ours and the references interleaved, so that a busy
machine slows all of them alike. Options are environment variables; see
run.sh.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build", "bench"))
OURS = os.path.join(BUILD, "bin", "unlha32")
CORPUS = os.path.join(os.environ.get("HIMO_SHARED_DIR", os.path.join(ROOT, "..", "shared")), "bench", "corpus")
BIG_MB = int(os.environ.get("BIG_MB", "300"))
RUNS = int(os.environ.get("RUNS", "3"))
TINY_RUNS = int(os.environ.get("TINY_RUNS", "200"))
CALLGRIND = os.environ.get("CALLGRIND", "") == "1"
TARGET_KB = 4096
METHODS = (5, 6, 7)


def run(argv, cwd=None):
    """Runs argv; returns (exit status, seconds)."""
    t0 = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return status, time.perf_counter() - t0


def run_peak(argv, cwd=None):
    """Runs argv under GNU time; returns (exit status, peak RSS in KB). A
    child of this Python process would start out with its pages counted;
    time's own are fewer than any command's measured here."""
    with tempfile.NamedTemporaryFile("r") as report:
        status, _ = run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + argv, cwd)
        return status, int(report.read().split()[-1])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def peak(argv, prepare=None, cwd=None, runs=RUNS):
    """The largest peak of several runs (the target is about the worst case)."""
    worst = 0
    for _ in range(runs):
        if prepare:
            prepare()
        status, kb = run_peak(argv, cwd)
        if status != 0:
            sys.exit("bench/memory: failed: " + " ".join(argv))
        worst = max(worst, kb)
    return worst


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def memory_table(work, inputs):
    """Prints the table; returns the failing cases and our largest peak."""
    print("Peak resident set (KB), largest of %d runs (1 for the large file)" % RUNS)
    print("%-16s %-6s %-4s %8s %8s  %s" % ("input", "method", "op", "unlha32", "lhasa", "<= 4 MB"))
    _, base_kb = run_peak([OURS, "--file-count", os.path.join(CORPUS, "fields.c")])
    print("%-16s %-6s %-4s %8d %8s  %s" % ("(start-up)", "-", "-", base_kb, "", ""))
    failures = []
    largest = 0
    for label, path, runs in inputs:
        name = os.path.basename(path)
        for m in METHODS:
            archive = os.path.join(work, "m%d.lzh" % m)

            def no_archive():
                if os.path.exists(archive):
                    os.remove(archive)

            rows = []
            rows.append(("a", peak([OURS, "a", "-m%d" % m, archive, path], no_archive, runs=runs), None))
            out = os.path.join(work, "out")
            for op in ("x", "e"):
                kb = peak([OURS, op, "-y1", archive, out + "/"], lambda: fresh(out), runs=runs)
                if not same_file(os.path.join(out, name), path):
                    sys.exit("bench/memory: %s of %s -lh%d- does not give the file back" % (op, label, m))
                theirs = None
                if op == "x":
                    theirs = peak(["lhasa", "xq", archive], lambda: fresh(out), cwd=out, runs=runs)
                rows.append((op, kb, theirs))
            rows.append(("t", peak([OURS, "t", archive], runs=runs), peak(["lhasa", "tq", archive], runs=runs)))
            for op, kb, theirs in rows:
                largest = max(largest, kb)
                ok = kb <= TARGET_KB
                if not ok:
                    failures.append("%s -lh%d- %s" % (label, m, op))
                print("%-16s %-6s %-4s %8d %8s  %s" % (label, "-lh%d-" % m, op, kb,
                                                       "" if theirs is None else theirs,
                                                       "PASS" if ok else "FAIL"))
            shutil.rmtree(out, ignore_errors=True)
            no_archive()
    return failures, largest


def tiny_times(work):
    """Median and fastest of TINY_RUNS runs per command, all interleaved."""
    one = os.path.join(work, "one.bin")
    with open(one, "wb") as f:
        f.write(b"x")
    fields = os.path.join(CORPUS, "fields.c")
    archive = os.path.join(work, "tiny.lzh")
    ref = os.path.join(work, "ref.lzh")
    subprocess.run([OURS, "a", ref, fields], check=True, stdout=subprocess.DEVNULL)
    out = fresh(os.path.join(work, "tiny-out"))

    def no_archive():
        if os.path.exists(archive):
            os.remove(archive)

    cases = []
    for label, src in (("1 byte", one), ("fields.c", fields)):
        for m in (5, 7):
            cases.append(("unlha32 a -m%d %s" % (m, label), [OURS, "a", "-m%d" % m, archive, src], no_archive, None))
    cases.append(("lhasa l fields.lzh", ["lhasa", "l", ref], None, None))
    cases.append(("lhasa x fields.lzh", ["lhasa", "xqf", ref], None, out))
    cases.append(("gzip -9 fields.c", ["gzip", "-9", "-c", fields], None, None))
    cases.append(("gzip -9 1 byte", ["gzip", "-9", "-c", one], None, None))
    times = {c[0]: [] for c in cases}
    for _ in range(TINY_RUNS):
        for label, argv, prepare, cwd in cases:
            if prepare:
                prepare()
            status, s = run(argv, cwd)
            if status != 0:
                sys.exit("bench/memory: failed: " + " ".join(argv))
            times[label].append(s * 1000)
    print()
    print("Small files: wall-clock ms over %d interleaved runs" % TINY_RUNS)
    print("%-24s %8s %8s" % ("command", "median", "fastest"))
    med = {}
    for label, *_ in cases:
        med[label] = statistics.median(times[label])
        print("%-24s %8.2f %8.2f" % (label, med[label], min(times[label])))
    # LHa for UNIX is not installed here; lhasa extracting the same file and
    # gzip -9 packing it are the start-up references beside it.
    reference = max(med["lhasa x fields.lzh"], med["gzip -9 fields.c"])
    worst = max(v for k, v in med.items() if k.startswith("unlha32"))
    ratio = worst / reference
    print("slowest tiny pack: %.2fx the slower reference (lhasa x, gzip -9)" % ratio)
    if CALLGRIND and shutil.which("valgrind"):
        print()
        print("Instructions (callgrind, whole process)")
        for label, argv, prepare, cwd in cases:
            if prepare:
                prepare()
            cg = os.path.join(work, "cg.out")
            p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + cg] + argv,
                               cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            count = [ln.split()[-1] for ln in p.stderr.splitlines() if "Collected" in ln]
            print("%-24s %12s" % (label, count[0] if count else "?"))
    shutil.rmtree(out, ignore_errors=True)
    return ratio


def main():
    if not os.access(OURS, os.X_OK):
        sys.exit("bench/memory: %s is missing; build the bench preset first" % OURS)
    for tool in ("lhasa", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("bench/memory: %s is missing (tools/setup.sh installs it)" % tool)
    curl = os.path.join(CORPUS, "curl-src.tar")
    work = tempfile.mkdtemp(prefix="himo-memory-")
    try:
        inputs = [("curl-src.tar", curl, RUNS)]
        if BIG_MB > 0:
            # curl-src.tar over and over: a few hundred MB of real text.
            big = os.path.join(work, "large.bin")
            with open(curl, "rb") as f:
                piece = f.read()
            with open(big, "wb") as f:
                written = 0
                while written < BIG_MB << 20:
                    f.write(piece)
                    written += len(piece)
            inputs.append(("large %d MB" % (written >> 20), big, 1))
        failures, largest = memory_table(work, inputs)
        ratio = tiny_times(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("target memory: every default-mode pack and extraction <= 4 MB resident (largest %d KB): %s"
          % (largest, "PASS" if not failures else "FAIL (" + ", ".join(failures) + ")"))
    print("target small files: the slowest tiny pack at %.2fx the start-up references" % ratio)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
