#!/bin/sh
# Runs every benchmark (bench/*/run.sh) against the optimised build in
# build/bench, side by side with the peer tools. Not part of `make test`.
set -eu
cd "$(dirname "$0")/.."
status=0
for script in bench/*/run.sh; do
    [ -f "$script" ] || continue
    echo "== $script"
    sh "$script" || status=1
done
exit $status
