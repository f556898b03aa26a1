#!/bin/sh
# Runs each libFuzzer target of the fuzz build for the given number of seconds,
# starting from its seed corpus. New inputs go to build/fuzz/corpus/NAME.
set -u
cd "$(dirname "$0")/.."
seconds=${1:-600}
status=0
for bin in build/fuzz/bin/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    work=build/fuzz/corpus/$name
    mkdir -p "$work"
    # A twin built another way (fuzz_lha_decode_narrow) starts from the same seeds.
    seeds=tests/fuzz/corpus/${name%_narrow}
    [ -d "$seeds" ] || seeds=
    if "$bin" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
            -print_final_stats=0 "$work" $seeds >"build/fuzz/$name.log" 2>&1; then
        echo "fuzz $name: ok (${seconds}s)"
    else
        echo "fuzz $name: FAILED, see build/fuzz/$name.log"
        tail -n 30 "build/fuzz/$name.log"
        status=1
    fi
done
exit $status
