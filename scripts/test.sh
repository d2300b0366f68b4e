#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: Linux, 32-bit and 64-bit Windows under Wine, 64-bit ARM Linux under
# qemu-user, Linux with the pthread lock, Linux on musl, and the Linux build under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer, then each fuzzer for
# a minute; then packages the Linux and Windows builds as a release and tests that.
#
# The Windows tests spend most of their time waiting on Wine, so each Windows preset's tests run
# in the background, in that build's own Wine prefix, while the next presets build; their output
# follows at the end. The exit status is non-zero when any build or any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

background=()
declare -A pid
finish() {
    local rc=$?
    for preset in "${background[@]}"; do
        if ! wait "${pid[$preset]}"; then
            rc=1
        fi
        echo "=== $preset: tests ==="
        cat "build/$preset/ctest.log"
    done
    [ $rc -eq 0 ] || echo "scripts/test.sh: FAILED (see above)" >&2
    exit $rc
}
trap finish EXIT

for preset in posix win32 win64 aarch64 pthread musl asan tsan fuzz; do
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    case $preset in
    win32 | win64)
        echo "(the $preset tests run in the background; their output follows at the end)"
        ctest --preset "$preset" >"build/$preset/ctest.log" 2>&1 &
        pid[$preset]=$!
        background+=("$preset")
        ;;
    *)
        ctest --preset "$preset"
        ;;
    esac
done

echo "=== release ==="
tests/package/run.sh
