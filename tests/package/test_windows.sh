#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows zip as a user gets it: it holds exactly the files the release names; for each
# architecture, a host built as Microsoft's compiler would (clang-cl and lld-link, through
# kavra.lib alone) and a mingw host (through libkavra.dll.a) run under Wine beside the zip's
# kavra.dll and report their leak, read by the zip's own kavra-capture and kavra-report.
#
#   tests/package/test_windows.sh ZIP WORK
#
# WORK is emptied and used, but for its Wine prefix, which later runs reuse.
set -euo pipefail
zip=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
find "$work" -mindepth 1 -maxdepth 1 -not -name wineprefix -exec rm -rf {} +

fail() {
    echo "test_windows: $*" >&2
    exit 1
}

# Exactly the release's files, under one folder named after the zip.
name=$(basename "$zip" .zip)
expected=$(
    for f in LICENSE README.txt kavra.h kavra.hpp; do echo "$name/$f"; done
    for arch in x86 x64; do
        for f in kavra.dll kavra.lib libkavra.dll.a kavra.def kavra-capture.exe kavra-report.exe; do
            echo "$name/$arch/$f"
        done
    done | LC_ALL=C sort
)
actual=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip holds other files:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
unzip -q "$zip" -d "$work"
release=$work/$name

# One Wine prefix for both architectures, its server up for the whole test.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1 || :
trap 'wineserver -k 2>/dev/null || :' EXIT
wine wineboot --init </dev/null >/dev/null 2>&1

clang_cl=$(command -v clang-cl || ls /usr/bin/clang-cl-* | sort -V | tail -n 1)
lld_link=$(command -v lld-link || ls /usr/bin/lld-link-* | sort -V | tail -n 1)
line=$(grep -n '/\* the leak \*/' "$here/leak_host.c" | cut -d: -f1)
# The header and the first row the library writes for the leak: the block holds "release leak".
header="leak_host\.c\($line\) Addr 0x[0-9a-f]+ size 24"
bytes="72 65 6c 65 61 73 65 20 6c 65 61 6b 00 00 00 00"

for pair in x86:i686 x64:x86_64; do
    arch=${pair%:*}
    cpu=${pair#*:}
    dir=$work/$arch
    mkdir -p "$dir"
    cp "$here/leak_host.c" "$release/$arch/kavra.dll" "$dir/"
    # Microsoft's compiler's command line, as the zip's README gives it, with no C runtime
    # (none is installed here): the Windows headers the host's <stdint.h> needs come from
    # mingw-w64, and the entry point is main itself.
    (cd "$dir" && "$clang_cl" --target="$cpu-pc-windows-msvc" /nologo /W4 /WX /clang:-ffreestanding \
        /imsvc "/usr/$cpu-w64-mingw32/include" /I "$release" /c leak_host.c /Fo"host-msvc.obj") ||
        fail "$arch: clang-cl failed"
    (cd "$dir" && "$lld_link" /nologo /entry:main /subsystem:console /nodefaultlib /out:host-msvc.exe \
        host-msvc.obj "$release/$arch/kavra.lib") || fail "$arch: lld-link failed"
    (cd "$dir" && "$cpu-w64-mingw32-gcc-posix" -Wall -Wextra -Werror -I"$release" leak_host.c \
        "$release/$arch/libkavra.dll.a" -o host-mingw.exe) || fail "$arch: the mingw host does not build"

    # The Microsoft-ABI host under kavra-capture: its exit code, and the report as sent.
    status=0
    (cd "$dir" && wine "$release/$arch/kavra-capture.exe" host-msvc.exe >capture.txt 2>capture.err) || status=$?
    [ $status = 0 ] || fail "$arch: the Microsoft-ABI host exited $status:"$'\n'"$(cat "$dir/capture.err")"
    n=$(grep -cE 'Addr 0x[0-9a-f]+ size ' "$dir/capture.txt" || :)
    [ "$n" = 1 ] || fail "$arch: the Microsoft-ABI host reported $n leaks, not 1:"$'\n'"$(cat "$dir/capture.txt")"
    grep -qE "$header" "$dir/capture.txt" && grep -q "^$bytes" "$dir/capture.txt" ||
        fail "$arch: the Microsoft-ABI host did not report its leak:"$'\n'"$(cat "$dir/capture.txt")"

    # The mingw host under kavra-report: new leaks (1), at the host's line.
    status=0
    (cd "$dir" && wine "$release/$arch/kavra-report.exe" -- host-mingw.exe >report.txt 2>&1) || status=$?
    [ $status = 1 ] || fail "$arch: kavra-report exited $status, not 1:"$'\n'"$(cat "$dir/report.txt")"
    grep -q "leak_host\.c:$line: 1 block, 24 bytes" "$dir/report.txt" ||
        fail "$arch: kavra-report did not find the mingw host's leak:"$'\n'"$(cat "$dir/report.txt")"
    echo "$arch: the Microsoft-ABI and the mingw host report their leak; kavra-capture and kavra-report read it"
done
