#!/bin/sh
# Packs the release: build/dist/himo-<version>.zip with himo.exe, the two
# archiver libraries and the read-me, in one folder, ready to unpack and run.
#   dist.sh [BIN_DIR]     (default build/win32/bin, what `make win32` builds)
set -eu
cd "$(dirname "$0")/.."
bin=${1:-build/win32/bin}
out=build/dist
version=$(sed -n 's/^project(himo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=himo-$version
stage=$out/$name

for f in himo.exe unlha32.dll unzip32.dll; do
    if [ ! -f "$bin/$f" ]; then
        echo "dist: $bin/$f is missing; build the Windows tree first (make win32)" >&2
        exit 1
    fi
done

rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"
cp "$bin/himo.exe" "$bin/unlha32.dll" "$bin/unzip32.dll" "$stage/"
i686-w64-mingw32-strip "$stage/himo.exe" "$stage/unlha32.dll" "$stage/unzip32.dll"
# The read-me is UTF-8 with a byte-order mark and CRLF, which Notepad shows
# correctly; only the version is filled in.
sed "s/{VERSION}/$version/g" dist/README-ja.txt.in > "$stage/README.txt"

# Everything the program needs must come from Windows itself: the binaries
# are linked statically, so no MinGW runtime DLL may be imported.
for f in "$stage"/*.exe "$stage"/*.dll; do
    bad=$(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^\tDLL Name: //p' |
          grep -viE '^(kernel32|user32|gdi32|shell32|ole32|oleaut32|comdlg32|comctl32|advapi32|bcrypt|msvcrt|shlwapi|uuid|api-ms-win-.*)\.dll$' || true)
    if [ -n "$bad" ]; then
        echo "dist: $(basename "$f") imports $bad" >&2
        exit 1
    fi
done

(cd "$out" && zip -q -X -r "$name.zip" "$name")
echo "dist: $out/$name.zip"
unzip -l "$out/$name.zip"
