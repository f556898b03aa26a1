#!/bin/sh
# Starts himo.exe from a folder of its own under the prefix's C: drive, waits
# for its window, photographs the virtual screen, and closes the window.
#   screenshot.sh WINE_RUN BIN_DIR ARTIFACT_DIR
# Leaves ARTIFACT_DIR/himo-screen.png (the whole display) and
# ARTIFACT_DIR/himo-window.png (the window cut out of it).
set -eu
wine_run=$1 bin=$2 out=$3
eval "$("$wine_run" --env)"
mkdir -p "$out"
c_drive=$WINEPREFIX/drive_c
box=$c_drive/himo-screenshot-$$
rm -rf "$box"
mkdir -p "$box"
trap 'rm -rf "$box"' EXIT
cp "$bin/himo.exe" "$bin/unlha32.dll" "$bin/unzip32.dll" "$box/"

"$wine_run" "C:\\himo-screenshot-$$\\himo.exe" </dev/null >/dev/null 2>&1 &
app=$!

found=$("$wine_run" "$bin/wprobe.exe" find 'ヒモトキ' 15000 </dev/null | tr -d '\r' | grep 'class=forms.Form' | head -n1)
[ -n "$found" ] || { echo "no window"; kill "$app" 2>/dev/null; exit 1; }
hwnd=${found%% *}
rect=$(echo "$found" | sed -n 's/.* rect=\([-0-9,]*\) .*/\1/p')
IFS=, read -r l t r b <<EOT
$rect
EOT

import -window root "$out/himo-screen.png"
# The window may start partly off screen; cut only what is on it.
[ "$l" -lt 0 ] && l=0
[ "$t" -lt 0 ] && t=0
convert "$out/himo-screen.png" -crop "$((r - l))x$((b - t))+$l+$t" +repage "$out/himo-window.png"

"$wine_run" "$bin/wprobe.exe" close "$hwnd" </dev/null >/dev/null
wait "$app"
echo "screenshot: $out/himo-window.png"
