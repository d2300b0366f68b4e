// SPDX-License-Identifier: MIT
// The workloads as benchmark groups: every group is one table row per library, each library
// a variant, each variant run in a process of its own. Defined here, run by runner.cpp.
#ifndef KAVRA_BENCH_SUITE_H
#define KAVRA_BENCH_SUITE_H

#include <benchmark/benchmark.h>
#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

using BenchFn = std::function<void(benchmark::State&)>;

struct Variant {
    std::string name;
    BenchFn fn;
};

struct Group {
    std::string workload;
    long n;
    long iterations;
    int threads;
    bool manualTime;
    double divisor; // from the benchmark's ns per iteration to the table's unit
    std::vector<Variant> variants;
};

std::vector<Group> Groups(bool bQuick);

const size_t kLeaks = 100000;

// Both reports of the same records, byte for byte: otherwise W6 compares different work.
bool ReportsMatch();

// W5: heap bytes per block for n live 64-byte blocks, raw, through kavra and through the map
// tracker, on a heap that nothing else has grown.
struct Memory {
    double raw = 0, kavra = 0, map = 0;
};
Memory MeasureMemory(size_t n);

// The real clients, by index: their names, and a child's part of the accounting check. The
// child runs client i through kavra (bMap false) or the map tracker, leaves the client's
// state alive and prints "ACCOUNT blocks bytes" as the client counts them, followed for the
// map tracker by its live records and their bytes; kavra's own answer is its report at exit.
size_t ClientCount();
std::string ClientName(size_t i);
int RunClientAccounting(size_t i, bool bMap, bool bQuick);
// A child's part of the side-by-side timing: client i through kavra, the map tracker and the
// hash tracker in turn, nTrials of each, in one process; prints "TRIALS median q1 q3" of the
// per-trial ratios kavra / map tracker, then the same for kavra / hash tracker.
int RunClientTrials(size_t i, int nTrials, bool bQuick);

} // namespace bench

#endif
