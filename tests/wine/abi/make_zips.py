#!/usr/bin/env python3
"""Writes the ZIP archives the stack-alignment test extracts.

    make_zips.py 7Z OUTDIR

OUTDIR/abi-K.zip (K = 0..3) holds three members each of deflate (8),
deflate64 (9) and bzip2 (12): nine members, enough for unzip32.dll to share
them among worker threads. abi-0.zip also has one deflated member of 10 MB,
which it writes from a thread of its own. OUTDIR/abi-K/ holds the same files
as they should come out. zipfile writes deflate and bzip2; deflate64 comes
from 7z, which adds to the archive zipfile made."""
import os
import random
import shutil
import subprocess
import sys
import zipfile

WORDS = ("alignment stack frame thread export deflate archive member window "
         "header folder report callback boundary entry").split()


def text(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 12)))
        line += " %d\r\n" % rng.randrange(1 << 30)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def main():
    seven_zip, outdir = sys.argv[1], sys.argv[2]
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    for k in range(4):
        rng = random.Random(k)
        folder = os.path.join(outdir, "abi-%d" % k)
        os.makedirs(folder)
        members = {}
        for method in ("deflate", "deflate64", "bzip2"):
            for i in range(3):
                members["%s-%d.txt" % (method, i)] = text(rng, rng.randrange(2000, 40000))
        if k == 0:
            members["big.txt"] = b"".join(b"line %08d of the large member\r\n" % i
                                          for i in range(9 << 15))
        for name, data in members.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

        archive = os.path.join(outdir, "abi-%d.zip" % k)
        with zipfile.ZipFile(archive, "w") as z:
            for name, data in members.items():
                if name.startswith("deflate-") or name == "big.txt":
                    z.writestr(name, data, zipfile.ZIP_DEFLATED, compresslevel=9)
                elif name.startswith("bzip2-"):
                    z.writestr(name, data, zipfile.ZIP_BZIP2)
        deflate64 = sorted(n for n in members if n.startswith("deflate64-"))
        subprocess.run([seven_zip, "a", "-tzip", "-mm=Deflate64", "-bd", "-bso0",
                        os.path.abspath(archive)] + deflate64, cwd=folder, check=True)

        # The archive must hold what the test claims to exercise.
        want = {n: (9 if n.startswith("deflate64-") else 12 if n.startswith("bzip2-") else 8)
                for n in members}
        with zipfile.ZipFile(archive) as z:
            got = {i.filename: i.compress_type for i in z.infolist()}
        if got != want:
            sys.exit("%s: methods %r, expected %r" % (archive, got, want))


main()
