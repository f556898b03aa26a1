#!/bin/sh
# The 32-bit DLLs under Wine beside the 64-bit host commands, side by side in
# one run (bench.py): LHA packing and extraction, ZIP extraction, and the
# two trees (ZIP and LHA) beside a create-and-write floor. Builds what it needs: the host
# commands (bench preset) and the DLLs with dll_bench.exe (win32 preset).
# Options are bench.py's (--runs N, --cases pack,extract,zip,tree, --no-build).
set -eu
cd "$(dirname "$0")/../.."
exec python3 bench/dll/bench.py "$@"
