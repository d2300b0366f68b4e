#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the library, the demo and the tools for Linux and 32-bit and 64-bit Windows (no
# test programs) and runs the demo on each:
# natively, with the leak report on standard error, and under Wine through kavra-capture,
# which prints the library's debugger output. Each report is then summarized by kavra-report,
# the Linux one also as an HTML page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --demo

# Build trees of their own, configured without the tests, so the demo needs neither the test
# framework nor the test tools; build/<preset> stays the tests'.
for preset in posix win32 win64; do
    targets=(kavra kavra-demo kavra-report)
    [ "$preset" = posix ] || targets+=(kavra-capture)
    cmake --preset "$preset" -B "build/demo-$preset" -DKAVRA_TESTS=OFF >/dev/null
    cmake --build "build/demo-$preset" --target "${targets[@]}"
done

# kavra-report exits 1 when it finds leaks, which is the point of this demo.
summarize() { "$@" || [ $? -eq 1 ]; }

echo
echo "=== Linux: build/demo-posix/bin/kavra-demo (the report is on standard error) ==="
build/demo-posix/bin/kavra-demo
echo
echo "=== Linux: the same report through kavra-report ==="
build/demo-posix/bin/kavra-demo 2>&1 >/dev/null | summarize build/demo-posix/bin/kavra-report
echo
echo "=== Linux: the same report as one HTML page ==="
build/demo-posix/bin/kavra-demo 2>build/demo-posix/leaks.txt >/dev/null
summarize build/demo-posix/bin/kavra-report --format html --source-link "file://$PWD/{file}" \
    build/demo-posix/leaks.txt >build/demo-posix/leaks.html
echo "wrote build/demo-posix/leaks.html: open it in a browser (it needs no network)"

for target in win32 win64; do
    echo
    echo "=== Windows ($target) under Wine: kavra-capture kavra-demo.exe ==="
    build/demo-$target/wine-run.sh build/demo-$target/bin/kavra-capture.exe build/demo-$target/bin/kavra-demo.exe
    echo
    echo "=== Windows ($target): the same through kavra-report.exe ==="
    build/demo-$target/wine-run.sh build/demo-$target/bin/kavra-capture.exe build/demo-$target/bin/kavra-demo.exe |
        summarize build/demo-$target/wine-run.sh build/demo-$target/bin/kavra-report.exe --dump-bytes 32
done
