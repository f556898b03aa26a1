#!/bin/sh
# AES-256 against no encryption: one large deflate member (curl-src.tar five
# times over, about 108 MB), zipped by 7z once plain and once with AES-256,
# so both hold the same deflate stream. Our host command (libcrypto) and 7z
# extract each archive in turn, the order turning each round; then, when the
# Windows build is there, unzip32.dll under Wine (CNG) the same way through
# password_bench.exe, and once more on a member of 6 bytes, which shows what
# the password question itself adds to a call. Prints each pair's ratio
# encrypted / plain and the median; the target is at most 1.3.
# Options: BUILD=<build folder> (default build/bench), WIN=<Windows build
# folder> (default build/win32), RUNS=<n> (default 5).
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${BUILD:-$root/build/bench}
win=${WIN:-$root/build/win32}
runs=${RUNS:-5}
ours=$build/bin/unzip32
corpus=${HIMO_SHARED_DIR:-$root/../shared}/bench/corpus
work=$build/passwordbench
password=bench-password

[ -x "$ours" ] || { echo "bench/zip_password: $ours is missing; build the bench preset first" >&2; exit 1; }
mkdir -p "$work"
if [ ! -f "$work/tiny/aes.zip" ]; then
    mkdir -p "$work/tiny"
    echo hello > "$work/tiny/big.tar"
    (cd "$work/tiny" && 7z a -tzip -bd plain.zip big.tar >/dev/null &&
        7z a -tzip -mem=AES256 "-p$password" -bd aes.zip big.tar >/dev/null)
fi
if [ ! -f "$work/aes.zip" ]; then
    for i in 1 2 3 4 5; do cat "$corpus/curl-src.tar"; done > "$work/big.tar"
    (cd "$work" && 7z a -tzip -mx=5 -bd plain.zip big.tar >/dev/null &&
        7z a -tzip -mx=5 -mem=AES256 "-p$password" -bd aes.zip big.tar >/dev/null)
    rm -f "$work/big.tar"
fi

now() { date +%s.%N; }

# once TOOL ARCHIVE: seconds of one extraction into a fresh folder.
once() {
    rm -rf "$work/out"
    mkdir -p "$work/out"
    t0=$(now)
    case $1 in
    unzip32) "$ours" --password="$password" -x -o -q "$work/$2" "$work/out/" >/dev/null ;;
    7z)      7z x -y -bd "-p$password" "-o$work/out" "$work/$2" >/dev/null ;;
    esac
    t1=$(now)
    echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

for tool in unzip32 7z; do
    ratios=""
    i=0
    while [ $i -lt "$runs" ]; do
        if [ $((i % 2)) -eq 0 ]; then p=$(once $tool plain.zip); a=$(once $tool aes.zip)
        else a=$(once $tool aes.zip); p=$(once $tool plain.zip); fi
        r=$(echo "$a $p" | awk '{ printf "%.3f", $1 / $2 }')
        echo "$tool: plain ${p}s, AES-256 ${a}s, ratio $r"
        ratios="$ratios $r"
        i=$((i + 1))
    done
    m=$(echo $ratios | tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    verdict=$(echo "$m" | awk '{ print ($1 <= 1.3) ? "PASS" : "FAIL" }')
    echo "$tool: median ratio AES-256 / plain $m (target <= 1.3 for ours): $verdict"
done

if [ -x "$win/bin/password_bench.exe" ] && [ -f "$win/bin/unzip32.dll" ]; then
    rm -rf "$work/out"
    mkdir -p "$work/out"
    dos() { echo "Z:$1" | tr / '\\'; }
    # The large member, then a member of 6 bytes: what the question itself
    # (the job window shown at once, the dialog, its answer) adds to a call.
    for case in . tiny; do
        "$root/tools/wine-run" "$win/bin/password_bench.exe" "$(dos "$win/bin/unzip32.dll")" "$runs" "$password" \
            "$(dos "$work/out/big.tar")" "$(dos "$work/$case/plain.zip")" "$(dos "$work/$case/aes.zip")" \
            "$(dos "$work/out")\\" | tr -d '\r' | sed "s/^/unzip32.dll ($case): /"
    done
fi
rm -rf "$work/out"
