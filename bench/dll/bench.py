#!/usr/bin/env python3
"""The 32-bit DLLs beside the 64-bit host commands, in one run.

Each case runs the same command, on the same files, once through the host
command (build/bench: its whole process timed from here, start-up included,
about half a millisecond) and once through the DLL (build/win32: called by
dll_bench.exe --serve under Wine, in the process that loaded it, timed
there with QueryPerformanceCounter). The two take turns, the order turning
every round, and each round gives one ratio DLL / host: the table shows the
median of each side and the median (lowest, highest) of the ratios. Outputs
are removed before each run, outside the time, and checked: extracted
files against the originals, and the packed data of the DLL's archives
byte for byte against the host command's (the headers differ: the OS byte,
Windows' time record).

Cases, all from curl-src.tar of the bench corpus:
  pack -lh5- / -lh7-     the tarball packed
  extract -lh5/6/7-      the host command's archives of it
  ZIP, one big member    the tarball zipped by Info-ZIP zip -6
  ZIP, a tree            the tarball unpacked (4,449 files) and zipped by
                         Info-ZIP zip -6,
  LHA, a tree            the same tree packed by jlha (-lh5-), each beside
                         the floor: the same folders and files created and
                         written by dll_bench itself (one CreateFileW,
                         WriteFile and CloseHandle per file)

Targets: extraction DLL / host <= 1.15, packing <= 1.10, either tree
through the DLL <= 1.3 x the floor.

  python3 bench/dll/bench.py [--runs N] [--cases pack,extract,zip,tree]
                             [--work DIR] [--no-build] [--dlls DIR]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import run_checked, sha256_file  # noqa: E402

TARGET_EXTRACT = 1.15
TARGET_PACK = 1.10
TARGET_TREE_FLOOR = 1.3


def windows_path(path):
    """The path as the Wine prefix sees it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Driver:
    """dll_bench.exe --serve under Wine: one request, one timed call."""

    def __init__(self, exe, dlls, cwd):
        self.p = subprocess.Popen([os.path.join(ROOT, "tools", "wine-run"), exe] + dlls, cwd=cwd,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def request(self, *fields):
        self.p.stdin.write("\t".join(fields) + "\n")
        self.p.stdin.flush()
        answer = self.p.stdout.readline().strip()
        if not answer.startswith("ms "):
            raise RuntimeError("dll_bench: %s for %r" % (answer or "no answer", fields))
        return float(answer[3:]) / 1000.0

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def timed_host(cmd, cwd, fresh):
    remove(fresh)
    t = time.perf_counter()
    run_checked(cmd, cwd)
    return time.perf_counter() - t


def member_data(path):
    """The packed data of the first member of a level-2 LHA archive. The
    headers of the two builds differ (the OS byte, Windows' time record)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 22 or data[20] != 2:
        raise RuntimeError("%s: not a level-2 header" % path)
    header = int.from_bytes(data[0:2], "little")
    packed = int.from_bytes(data[7:11], "little")
    return data[header:header + packed]


def tree_digest(top):
    """One digest of every file's name and content under top."""
    h = hashlib.sha256()
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            h.update(os.path.relpath(path, top).encode() + b"\0")
            h.update(sha256_file(path).encode())
    return h.hexdigest()


def build(no_build):
    if no_build:
        return
    for preset, targets in (("bench", ["unlha32_cli", "unzip32_cli"]),
                            ("win32", ["unlha32", "unzip32", "dll_bench"])):
        if preset == "win32":
            run_checked([os.path.join(ROOT, "tools", "wine-run"), "--start"], ROOT)
        if not os.path.exists(os.path.join(ROOT, "build", preset, "CMakeCache.txt")):
            run_checked(["cmake", "--preset", preset], ROOT)
        run_checked(["cmake", "--build", "--preset", preset, "-j3", "--target"] + targets, ROOT)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--cases", default="pack,extract,zip,tree")
    ap.add_argument("--corpus", default=os.path.join(os.environ.get("HIMO_SHARED_DIR", os.path.join(ROOT, "..", "shared")),
                                                     "bench", "corpus"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "dllbench"))
    ap.add_argument("--no-build", action="store_true", help="use the builds as they are")
    ap.add_argument("--dlls", help="folder of other builds of unlha32.dll and unzip32.dll to time")
    a = ap.parse_args()
    cases = set(a.cases.split(","))

    build(a.no_build)
    host_lha = os.path.join(ROOT, "build", "bench", "bin", "unlha32")
    host_zip = os.path.join(ROOT, "build", "bench", "bin", "unzip32")
    win = os.path.join(ROOT, "build", "win32", "bin")
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    source = os.path.join(a.corpus, "curl-src.tar")
    tar = os.path.join(work, "curl-src.tar")
    if not os.path.exists(tar) or sha256_file(tar) != sha256_file(source):
        shutil.copyfile(source, tar)
    tar_digest = sha256_file(tar)

    # (label, kind, host command, DLL index, DLL command, fresh host, fresh DLL, check)
    rows = []
    out_h, out_d = os.path.join(work, "out-host"), os.path.join(work, "out-dll")
    if "pack" in cases:
        for m in ("5", "7"):
            arc_h, arc_d = "pack-host.lzh", "pack-dll.lzh"

            def check(m=m, arc_h=arc_h, arc_d=arc_d):
                if member_data(os.path.join(work, arc_h)) != member_data(os.path.join(work, arc_d)):
                    return "the DLL's packed data differ from the host command's"
                return None
            rows.append(("pack -lh%s-" % m, "pack", [host_lha, "a", "-m" + m, arc_h, "curl-src.tar"],
                         0, "a -m%s %s curl-src.tar" % (m, arc_d), os.path.join(work, arc_h),
                         os.path.join(work, arc_d), check))
    if "extract" in cases:
        for m in ("5", "6", "7"):
            arc = os.path.join(work, "lh%s.lzh" % m)
            if not os.path.exists(arc):
                run_checked([host_lha, "a", "-m" + m, arc, "curl-src.tar"], work)

            def check():
                for out in (out_h, out_d):
                    if sha256_file(os.path.join(out, "curl-src.tar")) != tar_digest:
                        return "%s holds a wrong curl-src.tar" % out
                return None
            rows.append(("extract -lh%s-" % m, "extract", [host_lha, "x", "-y1", arc, out_h + "/"], 0,
                         "x -y1 %s %s\\" % (windows_path(arc), windows_path(out_d)), out_h, out_d, check))
    if "zip" in cases:
        big = os.path.join(work, "big.zip")
        if not os.path.exists(big):
            run_checked(["zip", "-q", "-6", big, "curl-src.tar"], work)

        def check_big():
            for out in (out_h, out_d):
                if sha256_file(os.path.join(out, "curl-src.tar")) != tar_digest:
                    return "%s holds a wrong curl-src.tar" % out
            return None
        rows.append(("ZIP, one big member", "zip", [host_zip, "-x", "-o", "-q", big, out_h + "/"], 1,
                     "-x -o %s %s\\" % (windows_path(big), windows_path(out_d)), out_h, out_d, check_big))
    tree_top = os.path.join(work, "tree")
    if "tree" in cases:
        tree_zip, tree_lzh = os.path.join(work, "tree.zip"), os.path.join(work, "tree.lzh")
        if not os.path.isdir(tree_top):
            os.makedirs(tree_top)
            with tarfile.open(tar) as t:
                t.extractall(tree_top)
        if not os.path.exists(tree_zip):
            run_checked(["zip", "-q", "-r", "-6", tree_zip, "."], tree_top)
        if not os.path.exists(tree_lzh):
            run_checked(["jlha", "aq", tree_lzh] + sorted(os.listdir(tree_top)), tree_top)
        tree_dig = tree_digest(tree_top)
        files = sum(len(f) for _, _, f in os.walk(tree_top))

        def check_tree():
            for out in (out_h, out_d):
                if tree_digest(out) != tree_dig:
                    return "%s differs from the tree" % out
            return None
        rows.append(("ZIP, a tree (%d files)" % files, "tree",
                     [host_zip, "-x", "-o", "-q", tree_zip, out_h + "/"], 1,
                     "-x -o %s %s\\" % (windows_path(tree_zip), windows_path(out_d)), out_h, out_d, check_tree))
        rows.append(("LHA, a tree (%d files)" % files, "tree",
                     [host_lha, "x", "-y1", "-q", tree_lzh, out_h + "/"], 0,
                     "x -y1 %s %s\\" % (windows_path(tree_lzh), windows_path(out_d)), out_h, out_d, check_tree))

    dlls = a.dlls or win
    driver = Driver(os.path.join(win, "dll_bench.exe"),
                    ["--serve", os.path.join(dlls, "unlha32.dll"), os.path.join(dlls, "unzip32.dll")], work)
    status = 0
    results = []
    try:
        for label, kind, host_cmd, k, dll_cmd, fresh_h, fresh_d, check in rows:
            def host_run():
                return timed_host(host_cmd, work, fresh_h)

            def dll_run():
                return driver.request(str(k), windows_path(fresh_d), dll_cmd)

            def floor_run():
                return driver.request("floor", windows_path(out_d), windows_path(tree_top), windows_path(out_d))
            # One round first, not counted: it fills the caches and is checked.
            host_run()
            dll_run()
            problem = check()
            if problem:
                print("%s: %s" % (label, problem), file=sys.stderr)
                status = 1
                continue
            host_t, dll_t, ratios, floor_t, floor_ratios = [], [], [], [], []
            if kind == "tree":
                floor_run()
            for r in range(a.runs):
                if r % 2 == 0:
                    h, d = host_run(), dll_run()
                else:
                    d, h = dll_run(), host_run()
                host_t.append(h)
                dll_t.append(d)
                ratios.append(d / h)
                if kind == "tree":
                    f = floor_run()
                    floor_t.append(f)
                    floor_ratios.append(d / f)
            problem = None if kind == "tree" else check()
            if problem:
                print("%s: %s (after the timed runs)" % (label, problem), file=sys.stderr)
                status = 1
            results.append((label, kind, host_t, dll_t, ratios, floor_t, floor_ratios))
    finally:
        driver.close()
        remove(out_h)
        remove(out_d)

    print("DLLs under Wine beside the 64-bit host commands, curl-src.tar; medians of %d rounds, "
          "the two alternating; ratio = median of the round-by-round DLL / host (lowest-highest)" % a.runs)
    print("%-28s %12s %12s %8s %15s" % ("case", "host ms", "DLL ms", "DLL/host", "range"))
    for label, kind, host_t, dll_t, ratios, floor_t, floor_ratios in results:
        print("%-28s %12.1f %12.1f %7.2fx %7.2f-%.2f" % (label, 1000 * statistics.median(host_t),
                                                         1000 * statistics.median(dll_t),
                                                         statistics.median(ratios), min(ratios), max(ratios)))
        if floor_t:
            print("%-28s %12s %12.1f %7.2fx %7.2f-%.2f  (DLL / floor)" % (
                "  floor: create and write", "", 1000 * statistics.median(floor_t),
                statistics.median(floor_ratios), min(floor_ratios), max(floor_ratios)))
    for label, kind, host_t, dll_t, ratios, floor_t, floor_ratios in results:
        if kind == "extract":
            target, value, what = TARGET_EXTRACT, statistics.median(ratios), "DLL / host"
        elif kind == "pack":
            target, value, what = TARGET_PACK, statistics.median(ratios), "DLL / host"
        elif kind == "tree":
            target, value, what = TARGET_TREE_FLOOR, statistics.median(floor_ratios), "DLL / floor"
        else:
            continue
        verdict = "PASS" if value <= target else "FAIL"
        print("target %-20s %s %.2fx (<= %.2f) %s" % (label, what, value, target, verdict))
    return status


if __name__ == "__main__":
    sys.exit(main())
