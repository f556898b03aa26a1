#!/usr/bin/env python3
"""Writes the seed inputs of the two ZIP fuzz targets (run from tests/fuzz: python3 fuzz_zip_seeds.py)."""
import struct
import zipfile
import zlib

d = "corpus/fuzz_zip_directory/"
with zipfile.ZipFile(d + "deflate_and_dir.zip", "w") as z:
    z.writestr("dir/", b"")
    z.writestr(zipfile.ZipInfo("dir/a.txt"), b"hello hello hello\n" * 20, zipfile.ZIP_DEFLATED)
    z.writestr("表示.txt", b"utf-8 flagged name")
    z.comment = b"comment PK\x05\x06 inside"
with zipfile.ZipFile(d + "zip64.zip", "w", allowZip64=True) as z:
    with z.open("big", "w", force_zip64=True) as f:
        f.write(b"x" * 1000)
with open(d + "empty.zip", "wb") as f:
    f.write(b"PK\x05\x06" + b"\0" * 18)
with open(d + "sfx.zip", "wb") as f:
    f.write(b"MZ" + b"\0" * 62 + open(d + "deflate_and_dir.zip", "rb").read())

m = "corpus/fuzz_zip_member/"
text = b"The quick brown fox jumps over the lazy dog. " * 40
for name, method, data, declared, crc in [
    ("stored", 0, text, len(text), zlib.crc32(text)),
    ("deflate", 1, zlib.compress(text)[2:-4], len(text), zlib.crc32(text)),
    ("deflate_short", 1, zlib.compress(text)[2:-4], 100, zlib.crc32(text)),
    ("empty_deflate", 1, b"\x03\x00", 0, 0),
]:
    with open(m + name, "wb") as f:
        f.write(bytes([method]) + struct.pack("<II", declared, crc) + data)
