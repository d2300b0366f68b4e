// SPDX-License-Identifier: MIT
// The measurements of one benchmark run: one cell per table row (a workload at one N for one
// library), one sample per round, and the statistics the tables and targets are made of.
#ifndef KAVRA_BENCH_STATS_H
#define KAVRA_BENCH_STATS_H

#include <string>
#include <vector>

namespace bench {

struct Cell {
    std::string workload;
    long n = 0;
    std::string variant;
    std::vector<double> samples;
};

// The cell of one row, created on first use; cells keep the order of first use.
Cell& CellFor(const std::string& workload, long n, const std::string& variant);
const Cell* FindCell(const std::string& workload, long n, const std::string& variant);
const std::vector<const Cell*>& AllCells();

double Median(std::vector<double> v);
double MedianOf(const std::string& workload, long n, const std::string& variant);

// Sample r of every cell comes from round r, and the runs of one round follow each other
// within seconds; comparing round by round cancels the machine's slower drifts. The median
// over the rounds of a's sample divided by (or minus) b's; 0 when either is missing.
double RoundRatio(const Cell* a, const Cell* b);
double RoundDelta(const Cell* a, const Cell* b);

} // namespace bench

#endif
