#!/bin/sh
# Packing a folder: our host command on the tree of curl-src.tar (4,449
# files in 46 folders) beside jlha packing the same tree and beside our
# command packing the tar itself, the three taking turns; then the peak
# resident set of both of ours. Needs the optimised build:
#   cmake --preset bench && cmake --build --preset bench --target unlha32_cli
# Options: ROUNDS=<rounds of the three> (default 9), BUILD=<build folder>
# (default build/bench).
set -eu
cd "$(dirname "$0")/../.."
exec python3 bench/folder/folder.py "$@"
