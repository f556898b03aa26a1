#!/bin/sh
# LHA side by side: our host command beside lhasa, 7z, bsdtar and jlha on the
# bench corpus (bench.py: packing and extraction per file), then extraction
# speed per method on curl-src.tar with the verdicts (extract.py). Needs the
# optimised build (cmake --preset bench).
set -eu
cd "$(dirname "$0")/../.."
status=0
python3 bench/lha/bench.py "$@" || status=1
python3 bench/lha/extract.py "$@" || status=1
exit $status
