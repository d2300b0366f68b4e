#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the build, the tests and the demo need, when any is
# missing; quick when all are there. As root it installs them; otherwise it prints the
# command to run and fails.
#
#   scripts/bootstrap.sh          everything the tests need
#   scripts/bootstrap.sh --demo   only the compilers and Wine, for scripts/demo.sh
#   scripts/bootstrap.sh --package  the compilers and the release's packaging tools, for
#                                   scripts/package.sh
set -euo pipefail

# The mingw-w64 compilers with posix threads only (the toolchain files name them; the plain
# packages would bring the win32-threads compilers too). llvm-14 for llvm-dlltool, which
# writes the Windows build's Microsoft-format import library.
packages=(g++ cmake ninja-build pkg-config llvm-14
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64)
# Making the release: dpkg-dev's package tools and zip.
release=(dpkg-dev zip)
case "${1:-}" in
--demo) ;;
--package) packages+=("${release[@]}") ;;
*)
    # The test framework, the fuzzers' compiler and the Microsoft-ABI host's compiler and
    # linker, and the browser that tests kavra-report's HTML page: a few hundred megabytes that
    # the demo does not need. The release's tests unpack the zip and check the packages with
    # lintian.
    packages+=(googletest clang libclang-rt-14-dev lld-14 chromium "${release[@]}" unzip lintian)
    # The 64-bit ARM cross compilers and the user-mode emulator that runs their tests; musl
    # and its compiler wrapper.
    packages+=(g++-aarch64-linux-gnu qemu-user musl-tools)
    # Third-party C sources, unchanged, that the force-included header's proof is built from.
    packages+=(libstb-dev)
    # The JUnit output's schema checker, and libxml2 for the report fuzzer's own check.
    packages+=(libxml2-utils libxml2-dev)
    # Node.js for the headless terminal emulator that checks kavra-report's text output and for
    # the script that drives the browser; a node and npm installed some other way serve as well.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        packages+=(nodejs npm)
    fi
    ;;
esac

# The npm packages the tests run, at the versions and checksums their lock files name.
npm_packages() {
    case "${1:-}" in --demo | --package) return 0 ;; esac
    local dir=tools/report/tests/terminal
    cd "$(dirname "$0")/.."
    if [ ! -d "$dir/node_modules" ]; then
        echo "kavra: installing the npm packages of $dir" >&2
        npm ci --prefix "$dir" --no-audit --no-fund --ignore-scripts >&2
    fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    npm_packages "${1:-}"
    exit 0
fi

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386=1
fi
install_line="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ $need_i386 -eq 1 ]; then
    install_line="dpkg --add-architecture i386 && $install_line"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "kavra: missing packages: ${missing[*]}" >&2
    echo "kavra: run as root:" >&2
    echo "  $install_line" >&2
    exit 1
fi

echo "kavra: installing ${missing[*]}" >&2
# A fresh machine has no package lists yet: update before installing anything.
if [ $need_i386 -eq 1 ]; then
    dpkg --add-architecture i386
fi
apt-get update
# Several hundred packages on a fresh machine: dpkg goes faster without a sync after every
# file, and a machine that loses power mid-install is set up again anyway.
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o Dpkg::Options::=--force-unsafe-io \
    "${missing[@]}"
npm_packages "${1:-}"
