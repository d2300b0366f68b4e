// SPDX-License-Identifier: MIT
// The benchmark program: the workloads against raw malloc/free, the untracked twins and the
// map tracker, all built into one program so every ratio comes from one run. The workloads
// are in suite.cpp, the rounds and child processes in runner.cpp, the tables in render.cpp.
//
//   kavra_bench [--rounds=R] [--cold-rounds=C] [--quick] [--verbose] [--only=SUBSTRING]
//               [--callgrind=FILE] [--md=FILE] [--dat=FILE]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "render.h"
#include "runner.h"
#include "stats.h"
#include "suite.h"

namespace {

// On a match, *ppszRest points into psz itself just past the prefix, so "--rounds=5" leaves "5".
// Nothing is copied, so it lasts as long as psz does. On a mismatch *ppszRest is left as it was.
bool StartsWith(const char* psz, const char* pszPrefix, const char** ppszRest)
{
    size_t n = strlen(pszPrefix);
    if (strncmp(psz, pszPrefix, n) != 0)
        return false;
    *ppszRest = psz + n;
    return true;
}

// The children: one run of one group's variant, the memory figures, a client's accounting.
int RunAsChild(const std::string& child, const std::vector<bench::Group>& groups, bool bQuick, char** argv)
{
    using namespace bench;
    const char* pszRest = nullptr;
    if (child == "memory") {
        Memory m = MeasureMemory(bQuick ? 100000 : 1000000);
        printf("MEMORY %.3f %.3f %.3f\n", m.raw, m.kavra, m.map);
        return 0;
    }
    // The order of this test and the next does not matter: "account-map:" has '-' where "account:"
    // has ':', so neither prefix matches the other's text.
    if (StartsWith(child.c_str(), "account:", &pszRest))
        return RunClientAccounting(strtoul(pszRest, nullptr, 10), false, bQuick);
    if (StartsWith(child.c_str(), "account-map:", &pszRest))
        return RunClientAccounting(strtoul(pszRest, nullptr, 10), true, bQuick);
    if (StartsWith(child.c_str(), "trials:", &pszRest))
        return RunClientTrials(strtoul(pszRest, nullptr, 10), bQuick ? 6 : 40, bQuick);
    // A count of one shows the benchmark library the program name alone, so none of this program's
    // own options reach its parser.
    int nArgs = 1;
    benchmark::Initialize(&nArgs, argv);
    size_t iGroup = 0, iVariant = 0;
    // What is left must be two indexes into groups: "3:1" is group 3, variant 1. They mean the
    // same run only if this process built the same list as the one that chose them, so --quick has
    // to agree.
    if (sscanf(child.c_str(), "%zu:%zu", &iGroup, &iVariant) != 2)
        return 2;
    return RunChild(groups, iGroup, iVariant);
}

// Takes the median of three child runs for each figure, so one odd run cannot set it. If a child
// does not return three figures, the result is false and *pMem is untouched.
bool MeasureMemoryInChildren(bool bQuick, bench::Memory* pMem)
{
    std::vector<double> raw, kavra, map;
    for (int r = 0; r < 3; ++r) {
        std::vector<double> v = bench::RunSelf(std::string("--child=memory") + (bQuick ? " --quick" : ""), "MEMORY");
        if (v.size() != 3)
            return false;
        // The order is that of the child's MEMORY line in RunAsChild: raw, kavra, map. Change both
        // together.
        raw.push_back(v[0]);
        kavra.push_back(v[1]);
        map.push_back(v[2]);
    }
    pMem->raw = bench::Median(raw);
    pMem->kavra = bench::Median(kavra);
    pMem->map = bench::Median(map);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace bench;
    RunOptions opt;
    std::string cgPath, mdPath, datPath, child;
    // Negative means no pinning was asked for.
    int iCpu = -1;
    int nColdRounds = 21;
    for (int i = 1; i < argc; ++i) {
        const char* v = nullptr;
        // atoi gives 0 for text that is not a number, so the lower bound turns that, and any
        // negative count, into one round.
        if (StartsWith(argv[i], "--rounds=", &v))
            opt.nRounds = std::max(1, atoi(v));
        else if (StartsWith(argv[i], "--cold-rounds=", &v))
            nColdRounds = std::max(1, atoi(v));
        else if (strcmp(argv[i], "--quick") == 0)
            opt.bQuick = true;
        else if (strcmp(argv[i], "--verbose") == 0)
            opt.bVerbose = true;
        else if (StartsWith(argv[i], "--callgrind=", &v))
            cgPath = v;
        else if (StartsWith(argv[i], "--md=", &v))
            mdPath = v;
        else if (StartsWith(argv[i], "--dat=", &v))
            datPath = v;
        else if (StartsWith(argv[i], "--only=", &v))
            opt.only = v;
        else if (StartsWith(argv[i], "--child=", &v))
            child = v;
        else if (StartsWith(argv[i], "--cpu=", &v))
            iCpu = atoi(v);
        else {
            fprintf(stderr, "usage: kavra_bench [--rounds=R] [--cold-rounds=C] [--quick] [--verbose] "
                            "[--only=SUBSTRING] [--callgrind=FILE] [--md=FILE] [--dat=FILE]\n");
            return 2;
        }
    }
    // Built after the options, since --quick shapes the list, and before the child branch, which
    // indexes into it.
    std::vector<Group> groups = Groups(opt.bQuick);
    // Pinning comes before the child branch so that a child started with --cpu does its measured
    // run on that core.
    if (iCpu >= 0 && !PinTo(iCpu))
        return 1;
    // A child must leave here. Going on, it would run the whole benchmark and start children of
    // its own.
    if (!child.empty())
        return RunAsChild(child, groups, opt.bQuick, argv);

    if (!ReportsMatch()) {
        fprintf(stderr, "kavra_bench: the two reports differ; W6 would compare different work\n");
        return 1;
    }
    std::vector<std::string> accounting;
    bool bAccounted = CheckClients(opt.bQuick, &accounting);
    // Printed before the verdict is tested, so a disagreement can be read before the program
    // stops. The same lines go into the final report as its list of checks.
    for (const std::string& s : accounting)
        printf("%s\n", s.c_str());
    if (!bAccounted) {
        fprintf(stderr, "kavra_bench: a tracker disagrees with a real client's own accounting\n");
        return 1;
    }
    Memory mem;
    if (!MeasureMemoryInChildren(opt.bQuick, &mem)) {
        fprintf(stderr, "kavra_bench: the memory run failed\n");
        return 1;
    }
    if (!RunRounds(groups, opt))
        return 1;
    // The real clients cold: each run a fresh process, as a user runs a program.
    std::vector<ColdClient> cold;
    // With --only the cold runs are skipped, cold stays empty and ColdTable prints its heading
    // without rows.
    if (opt.only.empty() && !RunColdRounds(nColdRounds, opt.bQuick, &cold))
        return 1;
    // The real clients once more, kavra and the two trackers in turn in one process: warm,
    // and on a shared machine a way to resolve a 10% difference, biased by the shared heap.
    std::vector<Trials> trials;
    for (size_t i = 0; i < ClientCount() && opt.only.empty(); ++i) {
        std::vector<double> v =
            RunSelf("--child=trials:" + std::to_string(i) + (opt.bQuick ? " --quick" : ""), "TRIALS");
        // v[0] is the median ratio to the map tracker; v[3], v[4] and v[5] are the median and
        // quartiles of the ratio to the hash tracker.
        if (v.size() != 6) {
            fprintf(stderr, "kavra_bench: the side-by-side runs of %s failed\n", ClientName(i).c_str());
            return 1;
        }
        Quartiles toHash;
        toHash.median = v[3];
        toHash.q1 = v[4];
        toHash.q3 = v[5];
        trials.push_back({ClientName(i), v[0], v[1], v[2], toHash});
        printf("%s side by side: %.2fx map, %.2fx hash\n", ClientName(i).c_str(), v[0], v[3]);
    }

    Callgrind cg;
    // Without a file cg stays empty: the Ir/op cells are blank and the instruction targets read
    // "not run".
    if (!cgPath.empty())
        cg = ReadCallgrind(cgPath);
    std::string table = Table(cg);
    std::string memory = MemoryTable(mem);
    std::string targets = TargetTable(cg, mem, trials);
    // The trial count here only fills in the heading. It must equal the 6 or 40 that RunAsChild
    // passes to RunClientTrials.
    std::string side = TrialTable(trials, opt.bQuick ? 6 : 40);
    std::string coldTable = ColdTable(cold, trials, nColdRounds);
    std::string checks;
    for (const std::string& s : accounting)
        checks += "- " + s + "\n";
    printf("\n%s\n%s\n%s\n%s\n%s\n%s", table.c_str(), coldTable.c_str(), side.c_str(), memory.c_str(),
           targets.c_str(), checks.c_str());

    // The file gets the legend as well, which the console output leaves out.
    if (!mdPath.empty()) {
        std::ofstream f(mdPath);
        f << Legend(opt.nRounds) << "\n"
          << table << "\n"
          << coldTable << "\n"
          << side << "\n"
          << memory << "\n"
          << targets
          << "\nThe real clients' own accounting against each tracker, with the client's state left "
             "alive:\n\n"
          << checks;
    }
    if (!datPath.empty()) {
        std::ofstream f(datPath);
        f << PlotData();
    }
    // A missed target appears in the tables only; the exit code is still 0.
    return 0;
}
