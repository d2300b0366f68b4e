#!/bin/bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: lintian finds no error and no warning but the ones
# listed below; dpkg installs them into a fresh root; a C host built with pkg-config's flags
# and a CMake host that finds the package link against that root alone and report their leak,
# and the installed kavra-report reads it; the packages upgrade to those of the next patch
# release, built from a copy of the sources, and are removed and purged leaving nothing behind.
#
#   tests/package/test_debian.sh DIST WORK
#
# DIST holds the packages (scripts/package.sh --out); WORK is emptied and used.
set -euo pipefail
dist=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libkavra1 libkavra-dev kavra-tools)

fail() {
    echo "test_debian: $*" >&2
    exit 1
}

debs=()
for p in "${packages[@]}"; do
    deb=$(echo "$dist/${p}"_*.deb)
    [ -f "$deb" ] || fail "no package $p in $dist"
    debs+=("$deb")
done

# lintian: no error, and no warning but these, each for its reason:
#   initial-upload-closes-no-bugs  the changelog of a release outside Debian closes no bug
#                                  of Debian's
allowed=initial-upload-closes-no-bugs
lintian_out=$(lintian --fail-on error,warning --suppress-tags "$allowed" "${debs[@]}" 2>&1) ||
    fail "lintian:"$'\n'"$lintian_out"
echo "lintian: clean (${allowed//,/, } allowed)"

# A fresh root: an empty dpkg database that knows, of the system's packages, only those the
# packages depend on, copied from this system's own database, so that dpkg checks their
# versions as it would on a real system.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
for deb in "${debs[@]}"; do
    dpkg-deb -f "$deb" Depends
done | tr ',|' '\n\n' | sed 's/^ *//; s/[ (:].*//' | sort -u | while read -r name; do
    [ -z "$name" ] && continue
    case " ${packages[*]} " in *" $name "*) continue ;; esac
    # This system's own architecture's copy, when several are installed (wine brings i386's).
    entry=$(dpkg-query -s "$name:$(dpkg --print-architecture)" 2>/dev/null || dpkg-query -s "$name") ||
        fail "$name is not installed here"
    printf '%s\n\n' "$entry" >>"$root/var/lib/dpkg/status"
    # Their file lists stay empty: the root holds none of their files.
    case $entry in *$'\n'"Multi-Arch: same"*) name=$name:$(dpkg --print-architecture) ;; esac
    : >"$root/var/lib/dpkg/info/$name.list"
    : >"$root/var/lib/dpkg/info/$name.md5sums"
done
# Run by another user than root, dpkg installs the files as that user's.
as_user=()
[ "$(id -u)" = 0 ] || as_user=(--force-not-root)
in_root() {
    dpkg --root="$root" "${as_user[@]}" "$@"
}
in_root -i "${debs[@]}" >"$work/install.log" 2>&1 || fail "dpkg -i:"$'\n'"$(cat "$work/install.log")"
audit=$(in_root --audit)
[ -z "$audit" ] || fail "dpkg --audit after install: $audit"

lib=$root/usr/lib/$multiarch
for f in "$lib/libkavra.so.1" "$lib/libkavra.so" "$root/usr/include/kavra.h" "$root/usr/include/kavra.hpp" \
    "$lib/pkgconfig/kavra.pc" "$lib/cmake/kavra/kavraConfig.cmake" "$root/usr/bin/kavra-report"; do
    [ -e "$f" ] || fail "not installed: ${f#$root}"
done
[ "$(readlink "$lib/libkavra.so")" = libkavra.so.1 ] || fail "libkavra.so does not point at the SONAME"
owner=$(in_root -S "/usr/lib/$multiarch/libkavra.so.1")
[ "${owner%%:*}" = libkavra1 ] || fail "libkavra.so.1 belongs to ${owner%%:*}"

# The leak the hosts report: its line, the header the library writes for it, and its bytes
# ("release leak" as hex).
line=$(grep -n '/\* the leak \*/' "$here/leak_host.c" | cut -d: -f1)
header="leak_host\.c\($line\) Addr 0x[0-9a-f]+ size 24"
bytes="72 65 6c 65 61 73 65 20 6c 65 61 6b 00 00 00 00"
check_report() {  # check_report WHAT FILE: exactly one leak, this one
    local n
    n=$(grep -cE 'Addr 0x[0-9a-f]+ size ' "$2" || :)
    [ "$n" = 1 ] || fail "$1 reported $n leaks, not 1:"$'\n'"$(cat "$2")"
    grep -qE "^.*$header"$'\r'"?$" "$2" || fail "$1 did not report the leak at line $line:"$'\n'"$(cat "$2")"
    grep -q "^$bytes" "$2" || fail "$1 reported other bytes:"$'\n'"$(cat "$2")"
}
check_summary() {  # check_summary WHAT STATUS FILE: kavra-report's verdict on the leak
    [ "$2" = 1 ] || fail "$1: kavra-report exited $2, not 1 (new leaks):"$'\n'"$(cat "$3")"
    grep -q "leak_host\.c:$line" "$3" || fail "$1: kavra-report does not name leak_host.c:$line:"$'\n'"$(cat "$3")"
}
run_hosts() {  # run_hosts STAGE: both hosts, against the root as installed now
    local status
    LD_LIBRARY_PATH=$lib "$work/host-pc" 2>"$work/pc-$1.err" || fail "pkg-config host failed ($1)"
    check_report "pkg-config host ($1)" "$work/pc-$1.err"
    "$work/cmake-host/leak_host" 2>"$work/cmake-$1.err" || fail "CMake host failed ($1)"
    check_report "CMake host ($1)" "$work/cmake-$1.err"
    status=0
    "$root/usr/bin/kavra-report" -- "$work/cmake-host/leak_host" >"$work/report-$1.txt" 2>&1 || status=$?
    check_summary "installed kavra-report ($1)" $status "$work/report-$1.txt"
}

# pkg-config sees only the root's file, which finds the root from its own place.
cp "$here/leak_host.c" "$work/"
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH=
for pair in includedir:$root/usr/include libdir:$lib; do
    dir=$(realpath "$(pkg-config --variable="${pair%%:*}" kavra)")
    [ "$dir" = "${pair#*:}" ] || fail "pkg-config's ${pair%%:*} is $dir, not ${pair#*:}"
done
flags=$(pkg-config --cflags --libs kavra)
# shellcheck disable=SC2086 # the flags are words
(cd "$work" && cc -Wall -Wextra -Werror leak_host.c $flags -o host-pc)
cmake -S "$here/cmake_host" -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake-host.log" 2>&1 ||
    fail "CMake host configure:"$'\n'"$(cat "$work/cmake-host.log")"
grep -qx "kavra_DIR:PATH=$lib/cmake/kavra" "$work/cmake-host/CMakeCache.txt" ||
    fail "the CMake host found another kavra: $(grep kavra_DIR "$work/cmake-host/CMakeCache.txt")"
cmake --build "$work/cmake-host" >"$work/cmake-build.log" 2>&1 || fail "CMake host build:"$'\n'"$(cat "$work/cmake-build.log")"
ldd "$work/cmake-host/leak_host" | grep -q "libkavra.so.1 => $lib/libkavra.so.1" ||
    fail "the CMake host does not load the root's library: $(ldd "$work/cmake-host/leak_host")"
run_hosts installed
echo "installed: the pkg-config and the CMake host report their leak; kavra-report reads it"

# Upgrade to the next patch release: the same sources with the patch number one up, built
# afresh (the library and the tool alone) and packaged. The library's file changes name, so
# the upgrade must move the SONAME link and take the old file away.
old_real=$(readlink "$lib/libkavra.so.1")
next_src=$work/next-src
"$source_dir/tests/package/copy_sources.sh" "$next_src"
version=$(sed -n -E 's/^project\(kavra VERSION ([0-9.]+) .*/\1/p' "$next_src/CMakeLists.txt")
IFS=. read -r major minor patch tweak <<<"$version"
next_version=$major.$minor.$((patch + 1))${tweak:+.$tweak}
sed -i "s/^project(kavra VERSION $version /project(kavra VERSION $next_version /" "$next_src/CMakeLists.txt"
grep -q "^project(kavra VERSION $next_version " "$next_src/CMakeLists.txt" || fail "could not raise the version $version"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)} \
    "$next_src/scripts/package.sh" --debian-only --out "$work/next" >"$work/next.log" 2>&1 ||
    fail "packaging $next_version:"$'\n'"$(tail -n 30 "$work/next.log")"
in_root -i "$work"/next/*.deb >"$work/upgrade.log" 2>&1 || fail "dpkg upgrade:"$'\n'"$(cat "$work/upgrade.log")"
for p in "${packages[@]}"; do
    v=$(dpkg-query --root="$root" -W -f='${Version} ${db:Status-Abbrev}' "$p")
    [ "$v" = "$next_version-1 ii " ] || fail "$p after the upgrade: $v, not $next_version-1 installed"
done
new_real=$(readlink "$lib/libkavra.so.1")
[ "$new_real" != "$old_real" ] && [ -f "$lib/$new_real" ] || fail "libkavra.so.1 points at $new_real after the upgrade"
[ ! -e "$lib/$old_real" ] || fail "the upgrade left $old_real behind"
audit=$(in_root --audit)
[ -z "$audit" ] || fail "dpkg --audit after upgrade: $audit"
run_hosts upgraded
echo "upgraded to $next_version ($old_real to $new_real): the hosts, built before, still report their leak"

# Removed, then purged: nothing of theirs stays.
in_root -r "${packages[@]}" >"$work/remove.log" 2>&1 || fail "dpkg -r:"$'\n'"$(cat "$work/remove.log")"
in_root -P "${packages[@]}" >>"$work/remove.log" 2>&1 || fail "dpkg -P:"$'\n'"$(cat "$work/remove.log")"
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o -not -type d -print)
[ -z "$left" ] || fail "left after purge:"$'\n'"$left"
for p in "${packages[@]}"; do
    if dpkg-query --root="$root" -W "$p" >/dev/null 2>&1; then
        fail "$p is still known after purge: $(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' "$p")"
    fi
done
echo "removed and purged: nothing left"
