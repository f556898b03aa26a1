#!/bin/sh
# Extraction of the 4,449-file tree of curl-src.tar by the 32-bit DLLs
# under Wine, beside the floor program (bench/tree/tree_bench.cpp) in the
# same run: the tree zipped by Info-ZIP zip and packed by jlha (-lh5-).
# Needs the Windows build (make win32). Options: RUNS=<n> (default 7),
# BUILD=<Windows build folder> (default build/win32).
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${BUILD:-$root/build/win32}
runs=${RUNS:-7}
corpus=${HIMO_SHARED_DIR:-$root/../shared}/bench/corpus
work=$build/treebench

[ -f "$build/bin/tree_bench.exe" ] || { echo "bench/tree: build the win32 preset first" >&2; exit 1; }
mkdir -p "$work"
if [ ! -d "$work/tree" ]; then
    mkdir -p "$work/tree"
    tar -xf "$corpus/curl-src.tar" -C "$work/tree"
fi
[ -f "$work/tree.zip" ] || (cd "$work/tree" && zip -q -r -6 "$work/tree.zip" .)
[ -f "$work/tree.lzh" ] || (cd "$work/tree" && jlha aq "$work/tree.lzh" *)

w() { echo "Z:$1" | tr / '\\'; }
"$root/tools/wine-run" "$build/bin/tree_bench.exe" "$(w "$work/tree")" "$(w "$work/out")" "$runs" \
    "-x -o $(w "$work/tree.zip") $(w "$work/out")\\" "$build/bin/unzip32.dll" \
    "x -y1 $(w "$work/tree.lzh") $(w "$work/out")\\" "$build/bin/unlha32.dll" | tee "$work/last.txt"
verdict() { awk -v lim=1.3 '/x floor/ { r = $4; sub("x", "", r); print (r <= lim ? "PASS" : "FAIL"), $0 }' "$work/last.txt"; }
echo "target: within 1.3x of the floor"
verdict
