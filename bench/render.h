// SPDX-License-Identifier: MIT
// The results as text: the timing table, the memory table, the targets with their limits and
// verdicts, and the data for the plot.
#ifndef KAVRA_BENCH_RENDER_H
#define KAVRA_BENCH_RENDER_H

#include <map>
#include <string>
#include <vector>

#include "runner.h"
#include "suite.h"

namespace bench {

struct Callgrind {
    std::map<std::string, double> perOp; // "workload|n|variant"
};

// Lines: workload<TAB>variant<TAB>n<TAB>ops<TAB>instructions
Callgrind ReadCallgrind(const std::string& path);

std::string Legend(int nRounds);
std::string Table(const Callgrind& cg);
std::string MemoryTable(const Memory& m);
// The real clients side by side in one process: the median and quartiles of per-trial ratios
// to the map tracker (median, q1, q3) and to the hash tracker.
struct Trials {
    std::string client;
    double median, q1, q3;
    Quartiles toHash;
};
std::string TrialTable(const std::vector<Trials>& trials, int nTrials);
// The real clients cold, beside their warm side-by-side figures.
std::string ColdTable(const std::vector<ColdClient>& cold, const std::vector<Trials>& trials, int nRounds);

// Every target in one table: what is measured, its limit, the figure of this run and the
// verdict; a target whose rows did not run (--quick, --only) says so. The real clients are
// judged by their side-by-side figure where there is one.
std::string TargetTable(const Callgrind& cg, const Memory& mem, const std::vector<Trials>& trials);
std::string PlotData();

} // namespace bench

#endif
