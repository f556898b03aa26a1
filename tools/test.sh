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
# A display and server already up belong to someone else (a `make run` in
# another terminal): use them and leave them running.
if tools/wine-run --running; then ours=0; else ours=1; fi
tools/wine-run --start
ctest --preset win32 -j "$jobs" --timeout 300 || status=1
[ "$ours" = 1 ] && tools/wine-run --stop

echo "== fuzz targets, ${fuzz_seconds}s each"
sh tools/fuzz.sh "$fuzz_seconds" || status=1

exit $status
