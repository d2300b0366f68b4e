#!/bin/bash
# Builds and runs every test: Linux, 32-bit and 64-bit Windows under Wine, and the Linux build under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer, then each fuzzer for
# a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

presets=(posix win32 win64 asan tsan fuzz)
for preset in "${presets[@]}"; do
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
