#!/bin/sh
# Peak memory and small-file start-up of the unlha32 host command, beside
# lhasa: peak resident set per method for packing (a), extracting (x, e) and
# testing (t) curl-src.tar and a file of a few hundred MB, with lhasa
# extracting the same archives; then the time to pack a 1-byte file and
# fields.c beside lhasa listing and extracting a tiny archive and gzip -9.
# Needs the optimised build:
#   cmake --preset bench && cmake --build --preset bench --target unlha32_cli
# Options: BUILD=<build folder> (default build/bench), BIG_MB=<size of the
# large file, 0 to leave it out> (default 300), RUNS=<peak runs per case>
# (default 3), TINY_RUNS=<timed runs per command> (default 200), CALLGRIND=1
# (also instruction counts of the tiny packs).
set -eu
cd "$(dirname "$0")/../.."
exec python3 bench/memory/memory.py "$@"
