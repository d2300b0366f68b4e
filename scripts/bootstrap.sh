#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the build, the tests and the demo need, when any is
# missing; quick when all are there. As root it installs them; otherwise it prints the
# command to run and fails.
#
#   scripts/bootstrap.sh          everything the tests need
#   scripts/bootstrap.sh --demo   only the compilers and Wine, for scripts/demo.sh
set -euo pipefail

# The mingw-w64 compilers with posix threads only (the toolchain files name them; the plain
# packages would bring the win32-threads compilers too). llvm-14 for llvm-dlltool, which
# writes the Windows build's Microsoft-format import library.
packages=(g++ cmake ninja-build pkg-config llvm-14
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64)
if [ "${1:-}" != --demo ]; then
    # The test framework, the fuzzers' compiler and the Microsoft-ABI host's compiler and
    # linker: a few hundred megabytes that the demo does not need.
    packages+=(googletest clang libclang-rt-14-dev lld-14 libxml2-utils libxml2-dev)
    # Node.js for the headless terminal emulator that checks kavra-report's text output; a
    # node and npm installed some other way serve as well.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        packages+=(nodejs npm)
    fi
fi

# The npm packages the tests run, at the versions and checksums their lock files name.
npm_packages() {
    [ "${1:-}" = --demo ] && return 0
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
