#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the release from this checkout: the Debian packages libkavra1, libkavra-dev and
# kavra-tools, kavra-VERSION-windows.zip with the 32-bit and the 64-bit build, and SHA256SUMS.
#
#   scripts/package.sh [--builds DIR] [--out DIR] [--revision N] [--debian-only]
#
#   --builds DIR    where the posix, win32 and win64 builds are (default build/release). One
#                   that is missing is configured there from its preset, without the tests;
#                   one that exists is brought up to date and packaged as it is, so
#                   scripts/test.sh packages the builds it tested (--builds build).
#   --out DIR       where the release goes (default build/release/dist); the packages, zips
#                   and SHA256SUMS already there are removed first
#   --revision N    the Debian revision (default 1)
#   --debian-only   the Debian packages alone, from the posix build alone
#
# The output depends on the sources and on SOURCE_DATE_EPOCH alone, which defaults to the
# time of the checkout's last commit: every file time is that time, every owner root, every
# list sorted, and the build's paths are mapped out of the debug information that the build
# id hashes. Two runs on one commit, anywhere and at any time, give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

builds=build/release
out=build/release/dist
revision=1
presets=(posix win32 win64)
while [ $# -gt 0 ]; do
    case $1 in
    --builds) builds=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --revision) revision=$2; shift 2 ;;
    --debian-only) presets=(posix); shift ;;
    *) echo "usage: $0 [--builds DIR] [--out DIR] [--revision N] [--debian-only]" >&2; exit 2 ;;
    esac
done
case $revision in
'' | *[!0-9]*) echo "package.sh: the revision must be a number: $revision" >&2; exit 2 ;;
esac

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if ! SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
        echo "package.sh: not a git checkout; set SOURCE_DATE_EPOCH" >&2
        exit 2
    fi
fi
export SOURCE_DATE_EPOCH
# Tools that write local times (zip) or sort by locale see the same on every machine.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
scripts/bootstrap.sh --package

mkdir -p "$builds"
builds=$(cd "$builds" && pwd)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb_arch=$(dpkg-architecture -qDEB_HOST_ARCH)

# The Debian packages install under /usr with the multiarch library directory. A build
# configured otherwise (the test build's default layout) is switched for its install only:
# nothing it compiles depends on the layout.
posix_layout=(-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/$multiarch)
for preset in "${presets[@]}"; do
    dir=$builds/$preset
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        extra=()
        [ $preset = posix ] && extra=("${posix_layout[@]}")
        cmake --preset $preset -B "$dir" -DKAVRA_TESTS=OFF "${extra[@]}" >/dev/null
    fi
    cmake --build "$dir"
done

cache_value() {  # cache_value BUILD NAME
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
version=$(cache_value "$builds/posix" CMAKE_PROJECT_VERSION)
deb_version=$version-$revision

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.deb "$out"/kavra-*-windows.zip "$out/SHA256SUMS"

# Every file and folder gets the commit's time, the same modes, and root as owner.
normalize() {  # normalize DIR
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod u=rwX,go=rX {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# --- Debian packages ---------------------------------------------------------------------

stage=$work/stage
posix=$builds/posix
old_prefix=$(cache_value "$posix" CMAKE_INSTALL_PREFIX)
old_libdir=$(cache_value "$posix" CMAKE_INSTALL_LIBDIR)
if [ "$old_prefix" != /usr ] || [ "$old_libdir" != "lib/$multiarch" ]; then
    cmake -S "$source_dir" -B "$posix" "${posix_layout[@]}" >/dev/null
    restore=(-DCMAKE_INSTALL_PREFIX="$old_prefix" -DCMAKE_INSTALL_LIBDIR="$old_libdir")
    trap 'cmake -S "$source_dir" -B "$posix" "${restore[@]}" >/dev/null; rm -rf "$work"' EXIT
fi
DESTDIR=$stage cmake --install "$posix" --strip >/dev/null

# The source package's control files, as dpkg-dev's tools read them from debian/.
deb=$work/deb
mkdir -p "$deb/debian"
cp packaging/debian/control packaging/debian/libkavra1.symbols "$deb/debian/"
release_date=$(date -R -d "@$SOURCE_DATE_EPOCH")
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)
cat >"$deb/debian/changelog" <<EOF
kavra ($deb_version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $release_date
EOF
# The license, under the notice with the release's year, which Debian's checks look for.
{
    printf 'kavra %s\n\nCopyright %s the kavra developers\n\n' "$version" "$(date -d "@$SOURCE_DATE_EPOCH" +%Y)"
    cat LICENSE
} >"$deb/debian/copyright"

# Which package takes which installed file. Each installed file goes to exactly one package,
# or is dropped on purpose; one that none claims stops the build, so a new install rule is
# never left out silently. The CMake package goes whole, whatever its files.
libdir=usr/lib/$multiarch
so_real=$(cd "$stage/$libdir" && echo libkavra.so.*.*.*)
claims=(
    "libkavra1 $libdir/libkavra.so.1"
    "libkavra1 $libdir/$so_real"
    "libkavra-dev usr/include"
    "libkavra-dev $libdir/libkavra.so"
    "libkavra-dev $libdir/libkavra_track.a"
    "libkavra-dev $libdir/pkgconfig"
    "libkavra-dev $libdir/cmake"
    "kavra-tools usr/bin"
    # The license is each package's copyright file instead.
    "- usr/share/doc/kavra/LICENSE"
)
for claim in "${claims[@]}"; do
    read -r package path <<<"$claim"
    if [ ! -e "$stage/$path" ] && [ ! -L "$stage/$path" ]; then
        echo "package.sh: not installed: $path" >&2
        exit 1
    fi
    if [ "$package" != - ]; then
        mkdir -p "$deb/debian/$package/$(dirname "$path")"
        mv "$stage/$path" "$deb/debian/$package/$path"
    else
        rm -f "$stage/$path"
    fi
done
left=$(find "$stage" -not -type d)
if [ -n "$left" ]; then
    echo "package.sh: installed but in no package:" >&2
    echo "${left//$stage\//  }" >&2
    exit 1
fi

mkdir -p "$deb/debian/kavra-tools/usr/share/man/man1"
gzip -9n <packaging/debian/kavra-report.1 >"$deb/debian/kavra-tools/usr/share/man/man1/kavra-report.1.gz"
# dpkg-dev's tools know a package's tree by its DEBIAN folder. The library's loader cache is
# refreshed by the ldconfig trigger, not by a script.
mkdir -p "$deb"/debian/{libkavra1,libkavra-dev,kavra-tools}/DEBIAN
echo "activate-noawait ldconfig" >"$deb/debian/libkavra1/DEBIAN/triggers"
echo "libkavra 1 libkavra1 (>= $version)" >"$deb/debian/libkavra1/DEBIAN/shlibs"

(
    cd "$deb"
    # The symbols file is checked against the library's real dynamic symbols: a name gained
    # or lost fails here (-c4).
    dpkg-gensymbols -plibkavra1 -Pdebian/libkavra1 -c4
    dpkg-shlibdeps -Tdebian/libkavra1.substvars "debian/libkavra1/$libdir/$so_real"
    dpkg-shlibdeps -Tdebian/kavra-tools.substvars debian/kavra-tools/usr/bin/*
    for package in libkavra1 libkavra-dev kavra-tools; do
        root=debian/$package
        mkdir -p "$root/usr/share/doc/$package"
        cp debian/copyright "$root/usr/share/doc/$package/copyright"
        gzip -9n <debian/changelog >"$root/usr/share/doc/$package/changelog.Debian.gz"
        substvars=()
        [ -f "debian/$package.substvars" ] && substvars=("-Tdebian/$package.substvars")
        normalize "$root"
        (cd "$root" && find . -type f -not -path './DEBIAN/*' | LC_ALL=C sort | sed 's,^\./,,' |
            xargs -r md5sum >DEBIAN/md5sums)
        dpkg-gencontrol -p"$package" -P"$root" "${substvars[@]}"
        normalize "$root"
        dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" \
            "$out/${package}_${deb_version}_${deb_arch}.deb" >/dev/null
    done
)

# --- Windows zip -------------------------------------------------------------------------

if [ ${#presets[@]} = 1 ]; then
    (cd "$out" && sha256sum -- *.deb >SHA256SUMS)
    exit 0
fi

name=kavra-$version-windows
zipdir=$work/zip/$name
mkdir -p "$zipdir"
for pair in win32:x86 win64:x64; do
    preset=${pair%:*}
    folder=${pair#*:}
    prefix=$work/win/$preset
    cmake --install "$builds/$preset" --prefix "$prefix" --strip >/dev/null
    mkdir -p "$zipdir/$folder"
    for f in bin/kavra.dll bin/kavra.def bin/kavra-capture.exe bin/kavra-report.exe lib/kavra.lib lib/libkavra.dll.a; do
        cp "$prefix/$f" "$zipdir/$folder/"
    done
done
cp include/kavra.h include/kavra.hpp "$zipdir/"
# Text files with Windows line ends, for Notepad.
sed "s/@VERSION@/$version/; s/\$/\r/" packaging/windows/README.txt >"$zipdir/README.txt"
sed 's/$/\r/' LICENSE >"$zipdir/LICENSE"
normalize "$work/zip"
# Entries in sorted order, no extra attributes (owners, extended times); times in UTC.
(cd "$work/zip" && find "$name" | LC_ALL=C sort | zip -X -q -9 "$out/$name.zip" -@)

(cd "$out" && sha256sum -- *.deb "$name.zip" >SHA256SUMS)
echo "package.sh: $out:"
(cd "$out" && ls -l)
