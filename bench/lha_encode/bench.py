#!/usr/bin/env python3
"""LHA packing benchmark.

Sizes: every file of the corpus is packed alone (header level 2) by our
unlha32 host command with -m5, -m6 and -m7. Each archive is unpacked by
lhasa and compared with the original (WRONG / FAILED otherwise). Sizes are
printed beside the reference table of LHa for UNIX 1.14i (the best LZH
packer among the peers), with totals and ratios. Headers differ in length
between the two tools, so the files are also compared by compressed data
alone: ours is read from the member header, the reference's is its archive
size less LHa's header, whose size (a fixed part plus the name) comes from
calgary.tar.gz, which LHa stores.

Speed: curl-src.tar packed by ours (-m5, -m7, each also with -mx) and by
jlha (-lh5-, -lh7-), taking turns, median of --runs runs each, in MB/s
(1 MB = 10^6 bytes), and jlha's time over each of ours.

  python3 bench/lha_encode/bench.py [--runs N] [--ours PATH] [--corpus DIR] [--extra SWITCH]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import ROOT, sha256_file, timed, run_checked as run  # noqa: E402

# LHa for UNIX 1.14i archive sizes in bytes (header level 2, each file alone).
REFERENCE = {
    "alice29.txt": (58969, 54303, 52857),
    "asyoulik.txt": (52251, 48945, 48039),
    "calgary.tar.gz": (1070337, 1070337, 1070337),
    "cp.html": (8396, 8058, 8058),
    "curl-src.tar": (4224536, 3622517, 3430439),
    "fields.c": (3176, 3178, 3178),
    "fireworks.jpeg": (123001, 123008, 123013),
    "grammar.lsp": (1278, 1279, 1279),
    "kennedy.xls": (199479, 208241, 210583),
    "lcet10.txt": (159206, 144523, 138807),
    "neko.sjis.txt": (367310, 337864, 323805),
    "neko.utf8.txt": (418724, 379988, 362281),
    "obj2": (84920, 81385, 80674),
    "plrabn12.txt": (209578, 194914, 188424),
    "ptt5": (52126, 53044, 53728),
    "sum": (14001, 12958, 12960),
    "xargs.1": (1790, 1790, 1790),
    "screen.bmp": (119194, 113452, 111037),
    "diagram.tif": (272905, 246370, 240902),
}
METHODS = (5, 6, 7)


def check_with_lhasa(archive, original, work):
    """'ok', 'WRONG' (other bytes) or 'FAILED' (lhasa refused it)."""
    out = os.path.join(work, "x")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    try:
        run(["lhasa", "xq", archive], cwd=out)
    except RuntimeError:
        return "FAILED"
    got = os.path.join(out, os.path.basename(original))
    if not os.path.exists(got) or sha256_file(got) != sha256_file(original):
        return "WRONG"
    return "ok"


def compressed_size(archive):
    """The compressed-size field of the first member header (levels 0-2)."""
    with open(archive, "rb") as f:
        head = f.read(11)
    return int.from_bytes(head[7:11], "little")


def pack(ours, method, extra, src, archive):
    if os.path.exists(archive):
        os.remove(archive)
    run([ours, "a", "-m%d" % method] + extra + [archive, src])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--ours", default=os.path.join(ROOT, "build", "bench", "bin", "unlha32"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "bench", "corpus"))
    ap.add_argument("--extra", action="append", default=[], help="extra switch for ours, e.g. -mx")
    ap.add_argument("--no-speed", action="store_true")
    args = ap.parse_args()
    if not os.path.exists(args.ours):
        sys.exit("build the bench preset first: %s is missing" % args.ours)
    have_lhasa = shutil.which("lhasa") is not None
    have_jlha = shutil.which("jlha") is not None

    work = tempfile.mkdtemp(prefix="lha_encode_bench_")
    try:
        print("Archive sizes in bytes, header level 2%s; ref = LHa for UNIX 1.14i" %
              (" " + " ".join(args.extra) if args.extra else ""))
        head = "%-15s" % "file"
        for m in METHODS:
            head += " | %9s %9s %6s" % ("lh%d" % m, "ref", "ratio")
        print(head + " | lhasa")
        totals = {m: [0, 0] for m in METHODS}
        worse = []
        payload_totals = {m: [0, 0] for m in METHODS}
        worse_payload = []
        stored = "calgary.tar.gz"
        stored_src = os.path.join(args.corpus, stored)
        ref_fixed = None
        if os.path.exists(stored_src):
            ref_fixed = REFERENCE[stored][0] - os.path.getsize(stored_src) - len(stored)
        for name in sorted(REFERENCE):
            src = os.path.join(args.corpus, name)
            line = "%-15s" % name
            checks = []
            for i, m in enumerate(METHODS):
                archive = os.path.join(work, "%s.%d.lzh" % (name, m))
                pack(args.ours, m, args.extra, src, archive)
                size = os.path.getsize(archive)
                ref = REFERENCE[name][i]
                totals[m][0] += size
                totals[m][1] += ref
                if size > ref:
                    worse.append("%s lh%d (+%d)" % (name, m, size - ref))
                if ref_fixed is not None:
                    ours_data = compressed_size(archive)
                    ref_data = ref - ref_fixed - len(name)
                    payload_totals[m][0] += ours_data
                    payload_totals[m][1] += ref_data
                    if ours_data > ref_data:
                        worse_payload.append("%s lh%d (+%d)" % (name, m, ours_data - ref_data))
                line += " | %9d %9d %6.3f" % (size, ref, size / ref)
                if have_lhasa:
                    checks.append(check_with_lhasa(archive, src, work))
            status = "-" if not have_lhasa else ("ok" if all(c == "ok" for c in checks) else ",".join(checks))
            print(line + " | " + status)
        line = "%-15s" % "total"
        for m in METHODS:
            line += " | %9d %9d %6.3f" % (totals[m][0], totals[m][1], totals[m][0] / totals[m][1])
        print(line)
        print("files larger than the reference: " + (", ".join(worse) if worse else "none"))
        if ref_fixed is not None:
            line = "%-15s" % "data total"
            for m in METHODS:
                line += " | %9d %9d %6.3f" % (payload_totals[m][0], payload_totals[m][1],
                                              payload_totals[m][0] / payload_totals[m][1])
            print(line)
            print("compressed data larger than the reference's (LHa header %d + name bytes): %s" %
                  (ref_fixed, ", ".join(worse_payload) if worse_payload else "none"))

        if args.no_speed:
            return
        src = os.path.join(args.corpus, "curl-src.tar")
        mb = os.path.getsize(src) / 1e6
        print()
        print("Packing curl-src.tar (%.1f MB), median of %d runs" % (mb, args.runs))
        rows = []
        # The tools take turns within each run, so that load from other work
        # on the machine falls on all of them alike.
        jdir = os.path.join(work, "j")
        os.makedirs(jdir, exist_ok=True)
        for m in (5, 7):
            modes = [args.extra] if args.extra else [[], ["-mx"]]
            tools = [(" ".join(["ours", "-m%d" % m] + extra),
                      [args.ours, "a", "-m%d" % m] + extra + [os.path.join(work, "speed.lzh"), src], None,
                      os.path.join(work, "speed.lzh")) for extra in modes]
            if have_jlha:
                # jlha stores the path as given: pack from the corpus folder.
                ja = os.path.join(jdir, "speed.lzh")
                tools.append(("jlha -lh%d-" % m, ["jlha", "aqo%d" % m, ja, "curl-src.tar"], args.corpus, ja))
            times = {name: [] for name, _, _, _ in tools}
            sizes = {}
            for _ in range(args.runs):
                for name, cmd, cwd, out in tools:
                    if os.path.exists(out):
                        os.remove(out)
                    times[name].append(timed(cmd, cwd))
                    sizes[name] = os.path.getsize(out)
            for name, _, _, _ in tools:
                rows.append((name, statistics.median(times[name]), sizes[name], m))
        jlha = {m: secs for name, secs, _, m in rows if name.startswith("jlha")}
        print("%-22s %9s %8s %10s %10s" % ("tool", "seconds", "MB/s", "size", "vs jlha"))
        for tool, secs, size, m in rows:
            ratio = "%9.2fx" % (jlha[m] / secs) if m in jlha else ""
            print("%-22s %9.3f %8.1f %10d %10s" % (tool, secs, mb / secs, size, ratio))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
