#!/bin/sh
# Runs every test: the host build, the Windows build under Wine, and a short
# bounded run of each fuzz target. Exits non-zero if any part failed.
set -u
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-10}
jobs=$(nproc)
status=0

echo "== host tests"
ctest --preset host -j "$jobs" || status=1

echo "== Windows tests (Wine)"
tools/wine-run --start
ctest --preset win32 -j "$jobs" --timeout 300 || status=1
tools/wine-run --stop

echo "== fuzz targets, ${fuzz_seconds}s each"
sh tools/fuzz.sh "$fuzz_seconds" || status=1

exit $status
