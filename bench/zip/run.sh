#!/bin/sh
# ZIP extraction side by side: our unzip32 host command beside Info-ZIP
# unzip, 7z and bsdtar, on one big member (curl-src.tar zipped) and on a
# tree of thousands of small files (curl-src.tar unpacked and zipped).
# Medians of 5 wall-clock runs. Needs the optimised build:
#   cmake --preset bench && cmake --build --preset bench --target unzip32_cli
# Options: BUILD=<build folder> (default build/bench), RUNS=<n> (default 5).
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${BUILD:-$root/build/bench}
runs=${RUNS:-5}
ours=$build/bin/unzip32
corpus=${HIMO_SHARED_DIR:-$root/../shared}/bench/corpus
work=$build/zipbench

[ -x "$ours" ] || { echo "bench/zip: $ours is missing; build the bench preset first" >&2; exit 1; }
(cd "$corpus" && grep ' curl-src.tar$' SHA256SUMS | sha256sum -c --quiet -) ||
    { echo "bench/zip: corpus checksum mismatch" >&2; exit 1; }

mkdir -p "$work"
if [ ! -f "$work/big.zip" ]; then
    (cd "$corpus" && zip -q -6 "$work/big.zip" curl-src.tar)
fi
if [ ! -f "$work/tree.zip" ]; then
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    tar -xf "$corpus/curl-src.tar" -C "$work/tree"
    (cd "$work/tree" && zip -q -r -6 "$work/tree.zip" .)
    rm -rf "$work/tree"
fi

now() { date +%s.%N; }

# time_median CASE TOOL: median seconds of $runs runs, fresh output each time.
time_median() {
    archive=$work/$1.zip
    times=""
    i=0
    while [ $i -lt "$runs" ]; do
        out=$work/out
        rm -rf "$out"
        mkdir -p "$out"
        t0=$(now)
        case $2 in
        unzip32) "$ours" -x -o -q "$archive" "$out/" '*.*' >/dev/null ;;
        unzip)   unzip -q -o "$archive" -d "$out" >/dev/null ;;
        7z)      7z x -y -bd "-o$out" "$archive" >/dev/null ;;
        bsdtar)  bsdtar -xf "$archive" -C "$out" ;;
        esac
        t1=$(now)
        times="$times $(echo "$t1 $t0" | awk '{ printf "%.4f", $1 - $2 }')"
        i=$((i + 1))
    done
    rm -rf "$work/out"
    echo $times | tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-6s %-8s %10s %10s\n' case tool seconds "ours/them"
for c in big tree; do
    base=$(time_median "$c" unzip32)
    printf '%-6s %-8s %10s %10s\n' "$c" unzip32 "$base" "1.00"
    for tool in unzip 7z bsdtar; do
        t=$(time_median "$c" "$tool")
        # Above 1.00 means we are faster than that tool.
        ratio=$(echo "$t $base" | awk '{ printf "%.2f", $1 / $2 }')
        printf '%-6s %-8s %10s %10s\n' "$c" "$tool" "$t" "$ratio"
        eval "ratio_${c}_${tool}=$ratio"
    done
done

# The targets: at least bsdtar's speed on the big member, twice unzip's on
# the tree.
verdict() { echo "$1 $2" | awk '{ print ($1 >= $2) ? "PASS" : "FAIL" }'; }
echo "target zip big member:  ${ratio_big_bsdtar}x bsdtar (>= 1.0) $(verdict "$ratio_big_bsdtar" 1.0)"
echo "target zip member tree: ${ratio_tree_unzip}x unzip (>= 2.0) $(verdict "$ratio_tree_unzip" 2.0)"
