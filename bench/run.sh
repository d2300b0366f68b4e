#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the benchmarks in build/bench (Release, this machine), counts instructions with
# callgrind, runs the timed rounds and writes bench/results.md and bench/cost_vs_live.png,
# then prints kavra-report's figures on a 100,000-block report (also in build/bench).
#
#   bench/run.sh [--rounds=R]   R rounds, 9 by default (about five minutes)
#   bench/run.sh --quick        a smoke run: short workloads, results in build/bench only
#   bench/run.sh --wine         the Windows timing driver under Wine, results in build/bench-win32
#
# Needs cmake, ninja, g++, pkg-config, libbenchmark-dev, valgrind, gnuplot-nox and the real
# clients' libsqlite3-dev and liblua5.4-dev (run as root, it installs all but the first three
# when they are missing); --wine needs the mingw-w64 compilers and wine.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=9
quick=
wine=
for arg in "$@"; do
    case $arg in
    --rounds=*) rounds=${arg#--rounds=} ;;
    --quick) quick=--quick ;;
    --wine) wine=1 ;;
    *)
        sed -n '5,8p' "$0" >&2
        exit 2
        ;;
    esac
done

# Debian packages, installed on demand when running as root.
need() {
    if ! dpkg -s "$1" >/dev/null 2>&1; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "bench/run.sh: needs the Debian package $1" >&2
            exit 1
        fi
        apt-get install -y "$1" || { apt-get update && apt-get install -y "$1"; }
    fi
}

if [ -n "$wine" ]; then
    build="$root/build/bench-win32"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=ON -DKAVRA_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
    cmake --build "$build" --target kavra_wine_bench kavra_report_speed
    "$build/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
    "$build/wine-run.sh" "$build/bin/kavra_report_speed.exe" 3 | tee "$build/report-speed-wine.md"
    "$build/wine-run.sh" "$build/bin/kavra_wine_bench.exe" 3 | tee "$build/results-wine.md"
    exit 0
fi

need pkg-config
need libbenchmark-dev
need valgrind
need gnuplot-nox
need libsqlite3-dev
need liblua5.4-dev

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=ON -DKAVRA_TESTS=OFF
cmake --build "$build" --target kavra_bench kavra_count kavra_report_speed kavra_report_merge

# Instructions per operation at N = 1e3: only kv_counted_loop and what it calls is counted,
# after setup and warm-up. Lines: workload, variant (as in the table), N, operations, total.
cg="$build/callgrind.tsv"
: >"$cg"
ops=100000
count() {
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect=kv_counted_loop \
        --callgrind-out-file="$build/callgrind.out" "$build/bin/kavra_count" "$1" "$2" 1000 $ops >/dev/null 2>&1
    ir=$(awk '/^totals:/ { print $2 }' "$build/callgrind.out")
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$3" 1000 $ops "$ir" >>"$cg"
}
echo "callgrind: W1 and W2 at N = 1e3"
count W1 raw "raw malloc/free"
count W1 untracked-status "untracked, status"
count W1 untracked-pointer "untracked, pointer"
count W1 map "map tracker"
count W1 kavra-status "kavra, status"
count W1 kavra-pointer "kavra, pointer"
count W2 raw "raw malloc/free"
count W2 map "map tracker"
count W2 kavra-pointer "kavra, pointer"

if [ -n "$quick" ]; then
    md="$build/results-quick.md"
    png="$build/cost_vs_live-quick.png"
else
    md="$here/results.md"
    png="$here/cost_vs_live.png"
fi
"$build/bin/kavra_bench" --rounds="$rounds" $quick --callgrind="$cg" --md="$md" --dat="$build/cost_vs_live.dat"
gnuplot -e "dat='$build/cost_vs_live.dat'; out='$png'" "$here/plot.gp"
echo "wrote $md and $png"
if [ -n "$quick" ]; then report_rounds=1; else report_rounds=$rounds; fi
"$build/bin/kavra_report_speed" $report_rounds | tee "$build/report-speed.md"
"$build/bin/kavra_report_merge" "$build/bin/kavra-report" $report_rounds | tee "$build/report-merge.md"
