#!/bin/bash
# Builds everything for Linux and 32-bit and 64-bit Windows and runs the demo on each: natively, with
# the leak report on standard error, and under Wine through kavra-capture, which prints the
# library's debugger output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

for preset in posix win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

echo
echo "=== Linux: build/posix/bin/kavra-demo (report on standard error) ==="
build/posix/bin/kavra-demo

echo
echo "=== 32-bit Windows under Wine: kavra-capture kavra-demo.exe ==="
build/win32/wine-run.sh build/win32/bin/kavra-capture.exe build/win32/bin/kavra-demo.exe

echo
echo "=== 64-bit Windows under Wine: kavra-capture kavra-demo.exe ==="
build/win64/wine-run.sh build/win64/bin/kavra-capture.exe build/win64/bin/kavra-demo.exe
