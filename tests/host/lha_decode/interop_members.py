#!/usr/bin/env python3
"""Lists where the data of each decodable member of the interop LHA archives
lies, with its expected results, one tab-separated line per member:

archive  data_offset  compressed_size  size  method  crc16  crc32  expect  name

A minimal header walk finds the data; the sizes and CRCs come from the
manifest. Usage: interop_members.py SHARED_DIR OUTPUT
"""
import json
import os
import struct
import sys

DECODED = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-", "-lz4-"}


def walk(data, offset):
    """Yields (method, data_offset, stored_compressed_size, next_header)."""
    while offset + 21 <= len(data) and data[offset] != 0:
        method = data[offset + 2:offset + 7].decode("latin-1")
        packed = struct.unpack_from("<I", data, offset + 7)[0]
        level = data[offset + 20]
        if level == 0:
            start = offset + data[offset] + 2
            yield method, start, packed
            offset = start + packed
        elif level == 1:
            pos = offset + data[offset] + 2
            ext_total = 0
            size = struct.unpack_from("<H", data, pos - 2)[0]
            while size:
                ext_total += size
                pos += size
                size = struct.unpack_from("<H", data, pos - 2)[0]
            yield method, pos, packed - ext_total
            offset = pos + packed - ext_total
        elif level == 2:
            total = struct.unpack_from("<H", data, offset)[0]
            if data[offset + 23:offset + 24] == b"K":
                total += 2  # OS-9/68k counts from offset 2
            start = offset + total
            yield method, start, packed
            offset = start + packed
        elif level == 3:
            total = struct.unpack_from("<I", data, offset + 24)[0]
            start = offset + total
            yield method, start, packed
            offset = start + packed
        else:
            raise ValueError("level %d at %d" % (level, offset))


def main():
    shared, output = sys.argv[1], sys.argv[2]
    root = os.path.join(shared, "interop")
    with open(os.path.join(root, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    lines = []
    for archive in manifest["archives"]:
        if archive["format"] != "lha":
            continue
        path = os.path.join(root, archive["file"])
        with open(path, "rb") as f:
            data = f.read()
        headers = list(walk(data, archive.get("sfx_offset", 0)))
        members = archive["members"]
        if len(headers) != len(members):
            raise SystemExit("%s: walked %d headers, manifest has %d" % (archive["file"], len(headers), len(members)))
        for (method, start, packed), m in zip(headers, members):
            if method != m["method"]:
                raise SystemExit("%s: method %s, manifest %s" % (archive["file"], method, m["method"]))
            if method not in DECODED or m.get("type") != "file" or "expect" not in m:
                continue
            packed = m["compressed_size"]  # already corrected for 64-bit sizes
            if start + packed > len(data) and m["expect"] != "error-truncated":
                raise SystemExit("%s: data of %s runs past the end" % (archive["file"], m["name"]))
            lines.append("\t".join([path, str(start), str(packed), str(m["size"]), method,
                                    m["crc16"], m.get("crc32", "-"), m["expect"], m["name"]]))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
