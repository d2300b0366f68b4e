#!/bin/bash
# SPDX-License-Identifier: MIT
# The release, made from the builds scripts/test.sh tested (build/posix, build/win32 and
# build/win64) and checked as a user would meet it: the Debian packages installed, upgraded
# and removed, the Windows zip unpacked and used, and a second release made elsewhere that
# must match it byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
dist=build/release/dist
work=build/package-test
scripts/package.sh --builds build --out $dist
tests/package/test_debian.sh $dist $work/debian
tests/package/test_windows.sh $dist/kavra-*-windows.zip $work/windows
tests/package/check_reproducible.sh $dist $work/reproducible
