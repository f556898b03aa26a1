#!/bin/sh
# LHA side by side: our host command beside lhasa, 7z, bsdtar and jlha on the
# bench corpus. Needs the optimised build (cmake --preset bench); see bench.py.
set -eu
cd "$(dirname "$0")/../.."
exec python3 bench/lha/bench.py "$@"
