#!/usr/bin/env python3
"""LHA benchmark: our unlha32 host command beside the peer tools.

For each file of the bench corpus:
  * compress: ours (-m5, -m7) and jlha (-lh5-, its default) each pack the
    file; the table shows archive sizes and median times;
  * extract: the archive ours made with -lh5- is unpacked by every tool
    (ours, lhasa, 7z, bsdtar, jlha); each output is compared with the
    original before its time counts (FAILED: the tool refused the archive;
    WRONG: it produced other bytes).
Each timing is the median of --runs runs (default 5). Tools that are not
installed are left out. The corpus checksums are verified first.

  python3 bench/lha/bench.py [--runs N] [--ours PATH] [--corpus DIR] [FILE...]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import ROOT, sha256_file, timed  # noqa: E402


def median_time(make_cmd, runs, prepare=None):
    times = []
    for _ in range(runs):
        cmd, cwd = make_cmd()
        if prepare:
            prepare()
        times.append(timed(cmd, cwd))
    return statistics.median(times)


def check_corpus(corpus):
    sums = os.path.join(corpus, "SHA256SUMS")
    if not os.path.exists(sums):
        return
    for line in open(sums):
        digest, name = line.split()
        name = name.lstrip("*")
        if sha256_file(os.path.join(corpus, name)) != digest:
            sys.exit("corpus file changed: " + name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--ours", default=os.path.join(ROOT, "build/bench/bin/unlha32"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "../shared/bench/corpus"))
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    if not os.access(a.ours, os.X_OK):
        sys.exit("build the bench preset first: cmake --preset bench && cmake --build --preset bench")
    check_corpus(a.corpus)
    files = a.files or sorted(f for f in os.listdir(a.corpus) if f not in ("README.md", "SHA256SUMS"))

    extractors = {
        "ours": lambda arc, out: ([a.ours, "x", "-y1", arc, out + "/"], None),
        # Debian's /usr/bin/lha may be jlha (alternatives); lhasa is "lhasa".
        "lhasa": lambda arc, out: (["lhasa", "xqf", arc], out),
        "7z": lambda arc, out: (["7z", "x", "-y", "-o" + out, arc], None),
        "bsdtar": lambda arc, out: (["bsdtar", "-xf", arc, "-C", out], None),
        "jlha": lambda arc, out: (["jlha", "xq", arc], out),
    }
    tool_of = {"ours": a.ours, "lhasa": "lhasa", "7z": "7z", "bsdtar": "bsdtar", "jlha": "jlha"}
    present = [k for k in extractors if shutil.which(tool_of[k])]
    have_jlha = shutil.which("jlha") is not None

    comp_head = "%-16s %10s | %10s %7s | %10s %7s | %10s %7s" % (
        "file", "bytes", "ours-lh5", "s", "ours-lh7", "s", "jlha-lh5", "s")
    ext_head = "%-16s " % "file" + " ".join("%9s" % k for k in present)
    comp_rows, ext_rows = [], []
    totals = {k: 0.0 for k in present}
    work = tempfile.mkdtemp(prefix="himo-bench-lha-")
    try:
        for name in files:
            src = os.path.join(a.corpus, name)
            data = open(src, "rb").read()
            local = os.path.join(work, name)
            shutil.copyfile(src, local)
            sizes, times = {}, {}
            for label, method in (("ours-lh5", "-m5"), ("ours-lh7", "-m7")):
                arc = os.path.join(work, label + ".lzh")

                def make(arc=arc, method=method):
                    return [a.ours, "a", method, arc, local], None

                times[label] = median_time(make, a.runs, prepare=lambda arc=arc: os.path.exists(arc) and os.remove(arc))
                sizes[label] = os.path.getsize(arc)
            if have_jlha:
                arc = os.path.join(work, "jlha-lh5.lzh")
                times["jlha-lh5"] = median_time(lambda: (["jlha", "aq", arc, name], work), a.runs,
                                                prepare=lambda: os.path.exists(arc) and os.remove(arc))
                sizes["jlha-lh5"] = os.path.getsize(arc)
            row = "%-16s %10d" % (name, len(data))
            for label in ("ours-lh5", "ours-lh7", "jlha-lh5"):
                row += (" | %10d %7.3f" % (sizes[label], times[label])) if label in sizes else " | %10s %7s" % ("-", "-")
            comp_rows.append(row)

            arc = os.path.join(work, "ours-lh5.lzh")
            row = "%-16s " % name
            for k in present:
                out = os.path.join(work, "out-" + k)

                def fresh(out=out):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)

                try:
                    t = median_time(lambda k=k, out=out: extractors[k](arc, out), a.runs, prepare=fresh)
                except RuntimeError:
                    row += " %9s" % "FAILED"
                    continue
                got = open(os.path.join(out, name), "rb").read()
                if got != data:
                    row += " %9s" % "WRONG"
                    continue
                totals[k] += t
                row += " %9.3f" % t
            ext_rows.append(row)
            os.remove(local)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("Compression: archive bytes and median seconds (%d runs)" % a.runs)
    print(comp_head)
    print("\n".join(comp_rows))
    print()
    print("Extraction of ours-lh5 archives: median seconds (%d runs)" % a.runs)
    print(ext_head)
    print("\n".join(ext_rows))
    print("%-16s " % "total" + " ".join("%9.3f" % totals[k] for k in present))


if __name__ == "__main__":
    main()
