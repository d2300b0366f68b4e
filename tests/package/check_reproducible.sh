#!/bin/bash
# SPDX-License-Identifier: MIT
# A second release of the same sources, from a copy in another folder, built afresh (the
# library and the tools alone) at another time and in another time zone, must match the first
# byte for byte: every package, the zip and SHA256SUMS.
#
#   SOURCE_DATE_EPOCH=... tests/package/check_reproducible.sh DIST WORK
#
# DIST is the first release, made with the same SOURCE_DATE_EPOCH; WORK is emptied and used.
set -euo pipefail
dist=$(cd "$1" && pwd)
work=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
: "${SOURCE_DATE_EPOCH:?set it as for the first release}"
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() {
    echo "check_reproducible: $*" >&2
    exit 1
}

copy=$work/elsewhere/deeper/kavra
"$source_dir/tests/package/copy_sources.sh" "$copy"

TZ=Pacific/Kiritimati "$copy/scripts/package.sh" --out "$work/dist" >"$work/package.log" 2>&1 ||
    fail "the second release failed:"$'\n'"$(tail -n 30 "$work/package.log")"

first=$(cd "$dist" && ls)
second=$(cd "$work/dist" && ls)
[ "$first" = "$second" ] || fail "the releases hold other files:"$'\n'"$first"$'\n'"---"$'\n'"$second"
differ=0
for f in $first; do
    if cmp -s "$dist/$f" "$work/dist/$f"; then
        continue
    fi
    differ=1
    echo "check_reproducible: $f differs" >&2
    # Which files inside differ, or else the listings, which hold the times and owners.
    for side in first second; do
        archive=$dist/$f
        [ $side = second ] && archive=$work/dist/$f
        mkdir -p "$work/$side/$f"
        case $f in
        *.deb) dpkg-deb -R "$archive" "$work/$side/$f"; dpkg-deb -c "$archive" >"$work/$side/$f.list" ;;
        *.zip) unzip -q "$archive" -d "$work/$side/$f"; unzip -Zv "$archive" >"$work/$side/$f.list" ;;
        esac
    done
    diff -r "$work/first/$f" "$work/second/$f" >&2 || :
    diff "$work/first/$f.list" "$work/second/$f.list" | head -n 40 >&2 || :
done
[ $differ = 0 ] || fail "the two releases differ (second one kept in $work/dist)"
echo "reproducible: a second build elsewhere gives the same $(echo "$first" | wc -l) files"
