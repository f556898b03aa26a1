#!/usr/bin/env python3
"""Flattens the ZIP part of the interop manifest into tab-separated rows the
C++ test reads without a JSON parser:
  A <file> <member count>
  M <name as UTF-8 hex> <type> <expect> <method> <sha256 or ->"""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    manifest = json.load(f)
for archive in manifest["archives"]:
    if archive["format"] != "zip":
        continue
    members = archive["members"]
    print("A\t%s\t%d" % (archive["file"], len(members)))
    for m in members:
        print("M\t%s\t%s\t%s\t%d\t%s" % (m["name"].encode("utf-8").hex(), m["type"],
                                         m["expect"], m.get("method", 0),
                                         m.get("sha256") or "-"))
