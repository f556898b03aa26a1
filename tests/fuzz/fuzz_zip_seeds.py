#!/usr/bin/env python3
"""Writes the seed inputs of the two ZIP fuzz targets (run from tests/fuzz: python3 fuzz_zip_seeds.py)."""
import bz2
import struct
import zipfile
import zlib

def info(name):
    # A fixed time keeps the seeds the same from run to run.
    return zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))


d = "corpus/fuzz_zip_directory/"
with zipfile.ZipFile(d + "deflate_and_dir.zip", "w") as z:
    z.writestr(info("dir/"), b"")
    z.writestr(info("dir/a.txt"), b"hello hello hello\n" * 20, zipfile.ZIP_DEFLATED)
    z.writestr(info("表示.txt"), b"utf-8 flagged name")
    z.comment = b"comment PK\x05\x06 inside"
with zipfile.ZipFile(d + "zip64.zip", "w", allowZip64=True) as z:
    with z.open(info("big"), "w", force_zip64=True) as f:
        f.write(b"x" * 1000)
with open(d + "empty.zip", "wb") as f:
    f.write(b"PK\x05\x06" + b"\0" * 18)
with open(d + "sfx.zip", "wb") as f:
    f.write(b"MZ" + b"\0" * 62 + open(d + "deflate_and_dir.zip", "rb").read())


class Unseekable:
    """No tell or seek: zipfile then writes data descriptors."""
    def __init__(self, f):
        self.f = f
    def write(self, b):
        return self.f.write(b)
    def flush(self):
        self.f.flush()


# Archives cut short, for the walk of the local headers: one cut inside its
# central directory, and members with data descriptors (deflate, then
# stored, whose end is not known) cut after the first member.
whole = open(d + "deflate_and_dir.zip", "rb").read()
with open(d + "cut_in_directory.zip", "wb") as f:
    f.write(whole[:whole.index(b"PK\x01\x02") + 10])
with open(d + "descriptors.zip", "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w") as z:
        z.writestr(info("deflated.txt"), b"deflated with a descriptor\n" * 30, zipfile.ZIP_DEFLATED)
        z.writestr(info("stored.txt"), b"stored with a descriptor\n", zipfile.ZIP_STORED)
with open(d + "descriptors.zip", "rb") as f:
    streamed = f.read()
with open(d + "descriptors.zip", "wb") as f:
    f.write(streamed[:streamed.index(b"PK\x01\x02") - 7])

def long_match_stream():
    """Fixed-code deflate64 block: 'a', then length code 285 (16 extra bits:
    1000, so length 1003) at distance 1, then end of block."""
    bits = []
    def value(v, n):
        bits.extend((v >> i) & 1 for i in range(n))
    def code(c, n):
        bits.extend((c >> i) & 1 for i in reversed(range(n)))
    value(1, 1)
    value(1, 2)
    code(0x30 + ord("a"), 8)
    code(0xC0 + 285 - 280, 8)
    value(1000, 16)
    code(0, 5)
    code(0, 7)
    while len(bits) % 8:
        bits.append(0)
    return bytes(sum(b << i for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))


m = "corpus/fuzz_zip_member/"
text = b"The quick brown fox jumps over the lazy dog. " * 40
runs = b"ab" + b"c" * 300 + b"de" * 3
for name, method, data, declared, crc in [
    ("stored", 0, text, len(text), zlib.crc32(text)),
    ("deflate", 1, zlib.compress(text)[2:-4], len(text), zlib.crc32(text)),
    ("deflate_short", 1, zlib.compress(text)[2:-4], 100, zlib.crc32(text)),
    ("empty_deflate", 1, b"\x03\x00", 0, 0),
    ("deflate64_long_match", 2, None, 1004, zlib.crc32(b"a" * 1004)),
    ("bzip2", 3, bz2.compress(text, 1), len(text), zlib.crc32(text)),
    ("bzip2_runs", 3, bz2.compress(runs, 9), len(runs), zlib.crc32(runs)),
]:
    if data is None:
        data = long_match_stream()
    with open(m + name, "wb") as f:
        f.write(bytes([method]) + struct.pack("<II", declared, crc) + data)

# fuzz_zip_decrypt: mode byte, declared size, CRC-32, then the plain
# compressed data (the target encrypts it with "pw"; see its header).
d = "corpus/fuzz_zip_decrypt/"
import os
os.makedirs(d, exist_ok=True)
text = b"encrypted member, encrypted member\n" * 30
def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
def seed(name, mode, payload):
    with open(d + name, "wb") as f:
        f.write(bytes([mode]) + struct.pack("<II", len(text), zlib.crc32(text)) + payload)
seed("zipcrypto_stored", 0x00, text)
seed("zipcrypto_deflate_descriptor", 0x50, deflate(text))
seed("zipcrypto_bzip2", 0xC0, bz2.compress(text))
seed("aes256_ae2_deflate", 0x47, deflate(text))
seed("aes128_ae1_stored", 0x0B, text)
seed("aes192_ae1_deflate", 0x4D, deflate(text))
seed("aes_raw", 0x67, b"\x00" * 40)
