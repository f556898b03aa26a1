#!/bin/sh
# LHA packing: archive sizes of our host command per corpus file and method
# beside the reference table, each archive checked by lhasa, and packing
# speed on curl-src.tar beside jlha (medians); then the sizes of -mx.
# Needs the optimised build:
#   cmake --preset bench && cmake --build --preset bench --target unlha32_cli
set -eu
cd "$(dirname "$0")/../.."
status=0
python3 bench/lha_encode/bench.py "$@" || status=1
python3 bench/lha_encode/bench.py --extra=-mx --no-speed "$@" || status=1
exit $status
