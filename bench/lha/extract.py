#!/usr/bin/env python3
"""LHA extraction speed: our unlha32 host command beside the peer tools.

One input file (default curl-src.tar of the bench corpus) is packed once per
method:
  * -lh5- -lh6- -lh7-: by ours (-m5/-m6/-m7) and by jlha (o5/o6/o7);
  * -lh1- -lzs- -lz5-: by the jLHA library (jlha_pack.java), the only
    creator of these methods here.
Every archive is then extracted by ours, bsdtar, 7z, lhasa, unar and jlha.
A tool's first extraction decides whether it counts: the SHA-256 of what it
wrote must equal the original's (otherwise FAILED or WRONG, and it is left
out). Then --runs rounds (default 7) each extract once with every tool, the
order rotating from round to round so that no tool always runs first; every
output is checked again and the median time counts.

Verdicts: -lh5- to -lh7-: ours >= 1.5 x bsdtar's MB/s; -lh1-, -lzs-,
-lz5-: ours >= 1.0 x the fastest peer that extracts the method.

  python3 bench/lha/extract.py [--runs N] [--ours PATH] [--corpus DIR]
                               [--input NAME] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import sha256_file  # noqa: E402
JLHA_JAR = "/usr/share/java/jlha.jar"

TARGET_BSDTAR = 1.5   # -lh5- .. -lh7-: times bsdtar
TARGET_PEER = 1.0     # the other methods: times the fastest peer


def run(cmd, cwd=None):
    t = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t
    return dt, p.returncode, p.stderr.decode(errors="replace")


def extractors(ours):
    # Each returns (command, working folder) for archive arc into folder out.
    return {
        "ours": ("unlha32", lambda arc, out: ([ours, "x", "-y1", arc, out + "/"], None)),
        "bsdtar": ("bsdtar", lambda arc, out: (["bsdtar", "-xf", arc, "-C", out], None)),
        "7z": ("7z", lambda arc, out: (["7z", "x", "-y", "-o" + out, arc], None)),
        # Debian's `lha` may be jlha (alternatives): call lhasa by name.
        "lhasa": ("lhasa", lambda arc, out: (["lhasa", "xqf", arc], out)),
        "unar": ("unar", lambda arc, out: (["unar", "-q", "-f", "-D", "-o", out, arc], None)),
        "jlha": ("jlha", lambda arc, out: (["jlha", "xqf", arc], out)),
    }


def make_archives(a, work, name, local):
    """[(label, method, archive path)] for every archive that could be made."""
    made = []

    def pack(label, method, cmd, cwd=None):
        arc = os.path.join(work, label + ".lzh")
        if os.path.exists(arc):
            os.remove(arc)
        dt, rc, err = run(cmd(arc), cwd)
        if rc != 0 or not os.path.exists(arc):
            print("  %s: packing failed (%d) %s" % (label, rc, err.strip()[:200]), file=sys.stderr)
            return
        made.append((label, method, arc))

    for m in ("5", "6", "7"):
        pack("ours-lh" + m, "-lh%s-" % m, lambda arc, m=m: [a.ours, "a", "-m" + m, arc, local])
    if shutil.which("jlha"):
        for m in ("5", "6", "7"):
            pack("jlha-lh" + m, "-lh%s-" % m, lambda arc, m=m: ["jlha", "ao%sq" % m, arc, name], work)
    if shutil.which("java") and os.path.exists(JLHA_JAR):
        packer = os.path.join(HERE, "jlha_pack.java")
        for m in ("lh1", "lzs", "lz5"):
            pack("jlha-" + m, "-%s-" % m, lambda arc, m=m: ["java", "-cp", JLHA_JAR, packer, "-%s-" % m, arc, name],
                 work)
    else:
        print("  no java or %s: -lh1-, -lzs-, -lz5- left out" % JLHA_JAR, file=sys.stderr)
    return made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--ours", default=os.path.join(ROOT, "build/bench/bin/unlha32"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "../shared/bench/corpus"))
    ap.add_argument("--input", default="curl-src.tar")
    ap.add_argument("--work", default=None, help="scratch folder (default: a new one in the system's temp)")
    ap.add_argument("--only", default=None, help="comma-separated archive labels, e.g. ours-lh5,jlha-lzs")
    a, _ = ap.parse_known_args()   # run.sh passes bench.py's arguments too
    a.ours = os.path.abspath(a.ours)
    if not os.access(a.ours, os.X_OK):
        sys.exit("build the bench preset first: cmake --preset bench && cmake --build --preset bench")

    src = os.path.join(a.corpus, a.input)
    size = os.path.getsize(src)
    want = sha256_file(src)
    tools = {k: v for k, v in extractors(a.ours).items() if k == "ours" or shutil.which(v[0])}
    order = list(tools)

    # Absolute: lhasa and jlha run inside their output folders.
    work = os.path.abspath(tempfile.mkdtemp(prefix="himo-bench-lha-x-", dir=a.work))
    try:
        local = os.path.join(work, a.input)
        shutil.copyfile(src, local)
        archives = make_archives(a, work, a.input, local)
        if a.only:
            keep = set(a.only.split(","))
            archives = [x for x in archives if x[0] in keep]
        os.remove(local)

        def extract(tool, arc):
            """Seconds, or a failure word; the output's hash is checked."""
            out = os.path.join(work, "out-" + tool)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cmd, cwd = tools[tool][1](arc, out)
            dt, rc, _ = run(cmd, cwd)
            got = os.path.join(out, a.input)
            if rc != 0 and not os.path.exists(got):
                return "FAILED"
            if not os.path.exists(got) or sha256_file(got) != want:
                return "WRONG"
            if rc != 0:
                return "FAILED"
            shutil.rmtree(out, ignore_errors=True)
            return dt

        results = []
        for label, method, arc in archives:
            status = {t: extract(t, arc) for t in order}   # warm-up and check
            times = {t: [] for t in order if not isinstance(status[t], str)}
            for r in range(a.runs):
                k = r % len(order)
                for t in order[k:] + order[:k]:
                    if t not in times:
                        continue
                    dt = extract(t, arc)
                    if isinstance(dt, str):   # a tool that worked once must keep working
                        status[t] = dt
                        del times[t]
                        continue
                    times[t].append(dt)
            med = {t: statistics.median(v) for t, v in times.items()}
            results.append((label, method, os.path.getsize(arc), status, med))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    mb = size / 1e6
    print("Extraction of %s (%d bytes): MB/s of output, median of %d rounds, tools alternating; "
          "x = ours / reference" % (a.input, size, a.runs))
    head = "%-10s %-6s %9s " % ("archive", "method", "packed") + " ".join("%8s" % t for t in order)
    print(head + "  %8s %8s  verdict" % ("ref", "x"))
    verdicts = []
    for label, method, packed, status, med in results:
        row = "%-10s %-6s %9d " % (label, method, packed)
        for t in order:
            row += " %8.1f" % (mb / med[t]) if t in med else " %8s" % status[t]
        peers = {t: v for t, v in med.items() if t != "ours"}
        if method in ("-lh5-", "-lh6-", "-lh7-"):
            ref, target = "bsdtar", TARGET_BSDTAR
        else:
            ref, target = (min(peers, key=peers.get) if peers else None), TARGET_PEER
        if "ours" in med and ref in med:
            x = med[ref] / med["ours"]
            ok = x >= target
            verdicts.append(ok)
            row += "  %8s %8.2f  %s (>= %.1f x %s)" % (ref, x, "PASS" if ok else "FAIL", target, ref)
        else:
            verdicts.append(False)
            row += "  %8s %8s  FAIL (no comparison)" % (ref or "-", "-")
        print(row)
    print("targets met: %d of %d" % (sum(verdicts), len(verdicts)))
    return 0 if all(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
