#!/bin/sh
# Photographs the job window's pages (progress, replace question, password
# question, failure list) at 96 and 144 dpi.
#   screenshots.sh WINE_RUN BIN_DIR ARTIFACT_DIR
# Leaves ARTIFACT_DIR/jobwindow-PAGE-DPI.png (the window) and
# ARTIFACT_DIR/jobwindow-PAGE-DPI-screen.png (the whole display).
# The DPI is the prefix's (HKCU\Control Panel\Desktop LogPixels), read by
# each new process; the value it had is put back at the end.
set -eu
wine_run=$1 bin=$2 out=$3
eval "$("$wine_run" --env)"
mkdir -p "$out"
key='HKCU\Control Panel\Desktop'
before=$(wine reg query "$key" /v LogPixels </dev/null 2>/dev/null | tr -d '\r' |
         sed -n 's/.*REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
restore() {
    if [ -n "$before" ]; then
        wine reg add "$key" /v LogPixels /t REG_DWORD /d "$((0x$before))" /f </dev/null >/dev/null 2>&1
    else
        wine reg delete "$key" /v LogPixels /f </dev/null >/dev/null 2>&1 || true
    fi
}
trap restore EXIT
log=$(mktemp)
trap 'restore; rm -f "$log"' EXIT

for dpi in 96 144; do
    wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
    for page in progress question password failures; do
        : > "$log"
        "$wine_run" "$bin/jobwindow_demo.exe" "$page" </dev/null >"$log" 2>/dev/null &
        demo=$!
        i=0
        while ! grep -q '^0x' "$log" && [ $i -lt 300 ]; do sleep 0.05; i=$((i + 1)); done
        line=$(grep -m1 '^0x' "$log" | tr -d '\r') || { echo "no $page window at $dpi dpi"; kill "$demo"; exit 1; }
        set -- $line
        hwnd=$1 l=$2 t=$3 r=$4 b=$5
        name="$out/jobwindow-$page-$dpi"
        import -window root "$name-screen.png"
        [ "$l" -lt 0 ] && l=0
        [ "$t" -lt 0 ] && t=0
        convert "$name-screen.png" -crop "$((r - l))x$((b - t))+$l+$t" +repage "$name.png"
        "$wine_run" "$bin/wprobe.exe" close "$hwnd" </dev/null >/dev/null
        wait "$demo"
        echo "screenshot: $name.png"
    done
done
