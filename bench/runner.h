// SPDX-License-Identifier: MIT
// Runs the groups: every run is a fresh child process of this program, pinned to the core
// that is quickest in its round; every round runs each group once per library, in a rotated
// order, and adds one sample to each cell.
#ifndef KAVRA_BENCH_RUNNER_H
#define KAVRA_BENCH_RUNNER_H

#include <string>
#include <vector>

#include "suite.h"

namespace bench {

struct RunOptions {
    int nRounds = 7;
    bool bQuick = false;
    bool bVerbose = false;
    std::string only; // runs only the benchmarks whose name contains it
};

// A child's work: one group's variant, printed as "RESULT value".
int RunChild(const std::vector<Group>& groups, size_t iGroup, size_t iVariant);
bool PinTo(int iCpu);
// On a shared machine some cores run at half speed for seconds at a time (a busy sibling, a
// neighbour): the core quickest at heap pairs just now, for the runs of one round.
int QuickestCpu();

// Runs this program with args and returns the numbers on its line starting with tag; empty
// when the child fails. With pszStderr, the child's standard error goes to that file.
std::vector<double> RunSelf(const std::string& args, const char* pszTag, const char* pszStderr = nullptr);

// The same for another program.
std::vector<double> RunProgram(const std::string& path, const std::string& args, const char* pszTag,
                               const char* pszStderr = nullptr);

// False when a run failed (the message is on standard error).
bool RunRounds(const std::vector<Group>& groups, const RunOptions& opt);

// The real clients cold, as users run programs: every run a fresh process (kavra_cold, or
// kavra_cold_lsan for LeakSanitizer) running the client once; every round runs each
// contender once per client, in a rotated order, on the round's quickest core. Per client,
// the quartiles over the rounds of each round's ratios.
struct Quartiles {
    double median = 0, q1 = 0, q3 = 0;
};
struct ColdClient {
    std::string client;
    Quartiles toMap, toHash;             // kavra / map tracker, kavra / hash tracker
    Quartiles kavraOverRaw, lsanOverRaw; // kavra, and the untracked LeakSanitizer build, / raw
};
bool RunColdRounds(int nRounds, bool bQuick, std::vector<ColdClient>* pClients);

// Runs every real client to a live state through kavra and through the map tracker in
// children of their own, and compares what each tracker holds with the client's accounting:
// kavra's leak report at the child's exit, the map tracker's live records. One line per
// client and tracker into *pLines; false when any differs.
bool CheckClients(bool bQuick, std::vector<std::string>* pLines);

} // namespace bench

#endif
