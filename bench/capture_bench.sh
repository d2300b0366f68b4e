#!/bin/sh
# SPDX-License-Identifier: MIT
# kavra-capture's cost per debugger text under Wine, on win32 and win64: a program that leaks
# 10,000 blocks of 64 bytes (a report of 90,000 texts), run with no debugger, under the least
# debug loop (bench/min_debug_loop.cpp), under kavra-capture (plain texts, and --frames) and
# under kavra-report -- PROGRAM. Each round runs every variant once, in a rotated order; the
# figures are medians over the rounds, and "x loop" is the median of each round's ratio to
# the least loop's time. Builds in build/bench-capture-<target> (Release, no tests).
#
#   bench/capture_bench.sh [--rounds=R] [--leaks=N] [--before-win32=EXE --before-win64=EXE]
#
# R rounds (5), N leaks (10000); with --before-*, another kavra-capture.exe (an earlier build)
# runs in the same rounds too, plain and with --frames.
#
# Prints two Markdown tables: the times, and the system calls the debugger's own thread makes
# per text (strace, the difference between runs of 1,000 and 3,000 leaks, divided by the
# 18,000 more texts). A system call count moves far less than a time on a shared machine, but it moves
# too: a debugger that asks for the next event before the program has sent it waits, which
# costs calls of its own. Needs what the win32 and win64 presets need (mingw-w64, wine), and
# strace (installed when missing, as root).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=5
leaks=10000
before_win32=
before_win64=
for arg in "$@"; do
    case $arg in
    --rounds=*) rounds=${arg#--rounds=} ;;
    --leaks=*) leaks=${arg#--leaks=} ;;
    --before-win32=*) before_win32=${arg#--before-win32=} ;;
    --before-win64=*) before_win64=${arg#--before-win64=} ;;
    *)
        sed -n '10,13p' "$0" >&2
        exit 2
        ;;
    esac
done

if ! command -v strace >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench/capture_bench.sh: needs the Debian package strace" >&2
        exit 1
    fi
    apt-get install -y strace || { apt-get update && apt-get install -y strace; }
fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One variant's run, its time in ms on standard output; its own output goes nowhere.
run_variant() { # build variant
    bin="$1/bin"
    run="$1/wine-run.sh"
    t0=$(now_ms)
    case $2 in
    none) "$run" "$bin/capture_leaker.exe" "$leaks" ;;
    loop) "$run" "$bin/min_debug_loop.exe" "$bin/capture_leaker.exe" "$leaks" ;;
    capture) "$run" "$bin/kavra-capture.exe" "$bin/capture_leaker.exe" "$leaks" ;;
    frames) "$run" "$bin/kavra-capture.exe" --frames "$bin/capture_leaker.exe" "$leaks" ;;
    report) "$run" "$bin/kavra-report.exe" -- "$bin/capture_leaker.exe" "$leaks" || [ $? -eq 1 ] ;;
    before) "$run" "$before" "$bin/capture_leaker.exe" "$leaks" ;;
    before-frames) "$run" "$before" --frames "$bin/capture_leaker.exe" "$leaks" ;;
    esac >/dev/null 2>&1
    echo $(($(now_ms) - t0))
}

run_variant_strace() { # build variant output
    bin="$1/bin"
    run="$1/wine-run.sh"
    case $2 in
    loop) strace -c -o "$3" "$run" "$bin/min_debug_loop.exe" "$bin/capture_leaker.exe" "$leaks" ;;
    capture) strace -c -o "$3" "$run" "$bin/kavra-capture.exe" "$bin/capture_leaker.exe" "$leaks" ;;
    frames) strace -c -o "$3" "$run" "$bin/kavra-capture.exe" --frames "$bin/capture_leaker.exe" "$leaks" ;;
    before) strace -c -o "$3" "$run" "$before" "$bin/capture_leaker.exe" "$leaks" ;;
    before-frames) strace -c -o "$3" "$run" "$before" --frames "$bin/capture_leaker.exe" "$leaks" ;;
    esac
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%.0f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
median_f() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) printf "%.2f\n", a[(NR + 1) / 2]; else printf "%.2f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

syscalls=$(mktemp)
echo "| target | variant | ms per run (median of $rounds) | µs per text over no debugger | x loop |"
echo "|:--|:--|--:|--:|--:|"
for target in win32 win64; do
    build="$root/build/bench-capture-$target"
    arch=i686
    [ $target = win64 ] && arch=x86_64
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=ON -DKAVRA_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" >/dev/null
    cmake --build "$build" --target kavra-capture kavra-report capture_leaker min_debug_loop >/dev/null
    variants="none loop capture frames report"
    eval before=\$before_$target
    [ -n "$before" ] && variants="$variants before before-frames"
    count=$(echo $variants | wc -w)
    "$build/wine-run.sh" --up
    times="$build/capture-times"
    : >"$times"
    r=0
    while [ $r -lt "$rounds" ]; do
        # Rotate the order: each variant in each place in turn.
        set -- $variants
        i=0
        while [ $i -lt $((r % count)) ]; do
            first=$1
            shift
            set -- "$@" "$first"
            i=$((i + 1))
        done
        for v in "$@"; do
            echo "$r $v $(run_variant "$build" "$v")" >>"$times"
        done
        r=$((r + 1))
    done
    # System calls of the debugger's main thread (strace without -f), for 1,000 and 3,000 leaks.
    for v in $variants; do
        [ $v = none ] && continue
        for n in 1000 3000; do
            out="$build/strace-$v-$n"
            leaks_saved=$leaks
            leaks=$n
            case $v in
            report) strace -c -o "$out" "$build/wine-run.sh" "$build/bin/kavra-report.exe" -- "$build/bin/capture_leaker.exe" "$n" || : ;;
            *) run_variant_strace "$build" "$v" "$out" || : ;;
            esac >/dev/null 2>&1
            leaks=$leaks_saved
        done
    done
    "$build/wine-run.sh" --down
    for v in $variants; do
        [ $v = none ] && continue
        a=$(awk '$NF == "total" && $4 > m { m = $4 } END { print m }' "$build/strace-$v-1000")
        b=$(awk '$NF == "total" && $4 > m { m = $4 } END { print m }' "$build/strace-$v-3000")
        # No growth means strace saw another process than the debugger (64-bit Wine starts
        # the program's process apart from the one traced).
        echo "$target $v $(awk -v a="${a:-0}" -v b="${b:-0}" 'BEGIN { if (b > a) printf "%.1f", (b - a) / 18000; else print "not seen" }')" >>"$syscalls"
    done
    texts=$((leaks * 9))
    none=$(awk '$2 == "none" { print $3 }' "$times" | median)
    for v in $variants; do
        ms=$(awk -v v=$v '$2 == v { print $3 }' "$times" | median)
        ratio=$(awk -v v=$v '$2 == "loop" { l[$1] = $3 } $2 == v { t[$1] = $3 } END { for (r in t) print t[r] / l[r] }' "$times" | median_f)
        per=$(awk -v ms="$ms" -v none="$none" -v n="$texts" 'BEGIN { printf "%.1f", (ms - none) * 1000 / n }')
        [ $v = none ] && per="" && ratio=""
        echo "| $target | $v | $ms | $per | $ratio |"
    done
done
echo
echo "| target | variant | system calls per text, the debugger's own thread |"
echo "|:--|:--|--:|"
while read -r target v per; do
    echo "| $target | $v | $per |"
done <"$syscalls"
rm -f "$syscalls"
