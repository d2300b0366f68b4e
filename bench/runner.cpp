// SPDX-License-Identifier: MIT
#include "runner.h"

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "stats.h"
#include "workloads.h"

namespace bench {

namespace {

// Stands in for the library's own reporter, so that the child's standard output is left to the
// RESULT line its parent looks for. A run that failed goes to standard error and adds no value,
// which RunChild notices by the count.
class Collector : public benchmark::BenchmarkReporter {
public:
    // Returning true lets the library go on to run the benchmark; false would stop it here.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                fprintf(stderr, "%s: %s\n", run.run_name.function_name.c_str(), run.error_message.c_str());
            else
                values.push_back(run.GetAdjustedRealTime());
        }
    }
    // Time per iteration, in the nanoseconds that RegisterOne sets as the unit.
    std::vector<double> values;
};

// A child process registers the one benchmark it is asked for.
void RegisterOne(const Group& g, const Variant& v)
{
    std::string name = g.workload + "/" + v.name + "/N:" + std::to_string(g.n);
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), v.fn);
    // A fixed iteration count keeps the library from searching for one of its own, so the same
    // variant does the same amount of work in every round.
    b->Iterations(g.iterations)->Unit(benchmark::kNanosecond);
    if (g.manualTime)
        b->UseManualTime();
    else
        b->UseRealTime();
    if (g.threads > 1)
        b->Threads(g.threads);
}

std::string SelfPath()
{
    char sz[4096];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0)
        return "";
    sz[n] = '\0';
    return sz;
}

} // namespace

// Single-threaded runs go to the core that is quickest at heap pairs just now, chosen afresh
// every round, so that the runs of one round share a core.

int QuickestCpu()
{
    // The mask as it was on entry: it limits the search to permitted cores and is put back at the
    // end.
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof(all), &all) != 0)
        return -1;
    int iBest = -1;
    double best = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &all))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0)
            continue;
        double ns = 0;
        // The least of three timings counts, since an interruption can only make a timing longer.
        for (int k = 0; k < 3; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 100000; ++i)
                Pair<Raw>();
            double d = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            ns = k == 0 ? d : std::min(ns, d);
        }
        // The test on iBest lets the first core measured win whatever its time; best is still 0
        // then and nothing would be below it.
        if (iBest < 0 || ns < best) {
            iBest = c;
            best = ns;
        }
    }
    // Child processes inherit this mask. Without restoring it, the multi-threaded groups, which
    // get no --cpu, would be squeezed onto the last core tried.
    sched_setaffinity(0, sizeof(all), &all);
    return iBest;
}

// Every run starts on a fresh heap: otherwise where the heap puts a block, and so the shape
// of both trackers' trees, depends on which workloads happened to run before.
int RunChild(const std::vector<Group>& groups, size_t iGroup, size_t iVariant)
{
    // The indexes are positions in the parent's list, so parent and child must build the same
    // groups in the same order. The nonzero exit makes RunProgram in the parent drop the result.
    if (iGroup >= groups.size() || iVariant >= groups[iGroup].variants.size())
        return 2;
    const Group& g = groups[iGroup];
    RegisterOne(g, g.variants[iVariant]);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (collector.values.size() != 1)
        return 1;
    // One iteration may stand for several operations: 5000 ns with a divisor of 100 is printed as
    // 50.000000.
    printf("RESULT %.6f\n", collector.values[0] / g.divisor);
    return 0;
}

bool PinTo(int iCpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(iCpu, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
}

std::vector<double> RunSelf(const std::string& args, const char* pszTag, const char* pszStderr)
{
    return RunProgram(SelfPath(), args, pszTag, pszStderr);
}

// Runs a command to its end and returns the numbers on its lines that start with pszTag. An empty
// result stands for failure, so callers compare the count with the one they expect.
std::vector<double> RunProgram(const std::string& path, const std::string& args, const char* pszTag,
                               const char* pszStderr)
{
    std::vector<double> values;
    // The path is quoted to survive spaces; args stays bare so that the shell splits it into
    // separate arguments.
    std::string cmd = "'" + path + "' " + args;
    if (pszStderr != nullptr)
        cmd += std::string(" 2>'") + pszStderr + "'";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return values;
    char szLine[512];
    size_t cbTag = strlen(pszTag);
    while (fgets(szLine, sizeof(szLine), f) != nullptr) {
        // The space must follow at once, so a longer word that merely begins with the tag is not
        // taken.
        if (strncmp(szLine, pszTag, cbTag) != 0 || szLine[cbTag] != ' ')
            continue;
        // Reading stops at the first thing that is not a number: "ACCOUNT 3 4096" gives two
        // values, "RESULT 12.5" one.
        std::stringstream ss(szLine + cbTag);
        double v;
        while (ss >> v)
            values.push_back(v);
    }
    // Values printed before a crash or a failing exit are not to be used, so they go too.
    if (pclose(f) != 0)
        values.clear();
    return values;
}

namespace {

// The first, second and third quartiles of v.
Quartiles QuartilesOf(std::vector<double> v)
{
    // The positions below need sorted, non-empty input. Five samples give q1 at index 1 and q3 at
    // index 3 (15 / 4); a single sample serves as both.
    std::sort(v.begin(), v.end());
    Quartiles q;
    q.median = Median(v);
    q.q1 = v[v.size() / 4];
    q.q3 = v[v.size() * 3 / 4];
    return q;
}

} // namespace

// Stops at the first failed run and returns false; clients finished by then stay in pClients.
bool RunColdRounds(int nRounds, bool bQuick, std::vector<ColdClient>* pClients)
{
    std::string self = SelfPath();
    // The cold programs are looked for beside this executable; the + 1 keeps the slash.
    std::string dir = self.substr(0, self.rfind('/') + 1);
    struct Contender {
        const char* program;
        const char* library;
    };
    // Index order: the figures below are taken by position.
    const Contender kContenders[] = {{"kavra_cold", "raw"},
                                     {"kavra_cold", "map"},
                                     {"kavra_cold", "hash"},
                                     {"kavra_cold", "kavra"},
                                     {"kavra_cold_lsan", "raw"}};
    const size_t nc = sizeof(kContenders) / sizeof(kContenders[0]);
    std::string quick = bQuick ? " --quick" : "";
    // Each client alone, then one after the work of others in the same process: a program's
    // later phases run on the heap its earlier ones left.
    std::vector<std::pair<std::string, std::string>> runs;
    for (size_t i = 0; i < ClientCount(); ++i)
        runs.emplace_back(ClientName(i), std::to_string(i));
    // The numbers are client positions while the label is fixed text, so a change in the order of
    // the clients means changing both.
    runs.emplace_back("Lua closures after objects and strings", "1,2,3");
    for (const auto& run : runs) {
        ColdClient cc;
        cc.client = run.first;
        std::vector<double> toMap, toHash, kavraOverRaw, lsanOverRaw;
        for (int r = 0; r < nRounds; ++r) {
            int iCpu = QuickestCpu();
            std::string pin = iCpu >= 0 ? " --cpu=" + std::to_string(iCpu) : "";
            double s[nc];
            for (size_t j = 0; j < nc; ++j) {
                // The starting contender moves on by one each round, so none always runs first:
                // round 2 goes 2, 3, 4, 0, 1. The result is stored under k, not j, so the
                // positions in s hold.
                size_t k = (j + static_cast<size_t>(r)) % nc;
                std::vector<double> v =
                    RunProgram(dir + kContenders[k].program, run.second + " " + kContenders[k].library + quick + pin,
                               "COLD");
                if (v.size() != 1) {
                    fprintf(stderr, "\nkavra_bench: %s %s on %s failed\n", kContenders[k].program,
                            kContenders[k].library, cc.client.c_str());
                    return false;
                }
                s[k] = v[0];
            }
            // Ratios are formed within a round, where the runs share a core, and only then
            // summarized, so drift between rounds largely cancels out. Kavra at 120 against the
            // map at 100 gives 1.2.
            toMap.push_back(s[3] / s[1]);
            toHash.push_back(s[3] / s[2]);
            kavraOverRaw.push_back(s[3] / s[0]);
            lsanOverRaw.push_back(s[4] / s[0]);
            printf("\rcold: %s, round %d/%d", cc.client.c_str(), r + 1, nRounds);
            fflush(stdout);
        }
        cc.toMap = QuartilesOf(toMap);
        cc.toHash = QuartilesOf(toHash);
        cc.kavraOverRaw = QuartilesOf(kavraOverRaw);
        cc.lsanOverRaw = QuartilesOf(lsanOverRaw);
        pClients->push_back(cc);
    }
    printf("\n");
    return true;
}

// Rounds are the outer loop, so the samples of one variant are spread over the whole session and a
// slow spell does not fall on a single variant.
bool RunRounds(const std::vector<Group>& groups, const RunOptions& opt)
{
    std::string quick = opt.bQuick ? " --quick" : "";
    size_t nRuns = 0;
    for (const Group& g : groups)
        nRuns += g.variants.size() * static_cast<size_t>(opt.nRounds);
    size_t nDone = 0;
    for (int r = 0; r < opt.nRounds; ++r) {
        int iQuick = QuickestCpu();
        std::string pin = iQuick >= 0 ? " --cpu=" + std::to_string(iQuick) : "";
        for (size_t iGroup = 0; iGroup < groups.size(); ++iGroup) {
            const Group& g = groups[iGroup];
            size_t nv = g.variants.size();
            for (size_t j = 0; j < nv; ++j) {
                size_t iVariant = (j + static_cast<size_t>(r)) % nv;
                const Variant& v = g.variants[iVariant];
                // Counted before the filter, because nRuns includes the filtered runs as well.
                ++nDone;
                std::string name = g.workload + "/" + v.name + "/N:" + std::to_string(g.n);
                // A plain substring test: "N:10" also selects N:100.
                if (!opt.only.empty() && name.find(opt.only) == std::string::npos)
                    continue;
                Cell& c = CellFor(g.workload, g.n, v.name);
                // Only single-threaded groups are pinned; several threads on one core would just
                // take turns.
                std::vector<double> res = RunSelf("--child=" + std::to_string(iGroup) + ":" + std::to_string(iVariant) +
                                                      quick + (g.threads == 1 ? pin : ""),
                                                  "RESULT");
                if (res.size() != 1) {
                    fprintf(stderr, "\nkavra_bench: %s failed\n", name.c_str());
                    return false;
                }
                c.samples.push_back(res[0]);
                if (opt.bVerbose)
                    printf("%s/round:%d %.1f\n", name.c_str(), r, res[0]);
                else
                    printf("\r%zu/%zu runs", nDone, nRuns);
                fflush(stdout);
            }
        }
    }
    printf("\n");
    return true;
}

namespace {

// The records of a leak report: how many, and the sum of their sizes.
bool ReadReport(const char* pszPath, long* pnRecords, int64_t* pcbTotal)
{
    FILE* f = fopen(pszPath, "rb");
    if (f == nullptr)
        return false;
    *pnRecords = 0;
    *pcbTotal = 0;
    char szLine[8192];
    while (fgets(szLine, sizeof(szLine), f) != nullptr) {
        // The size is searched for from the address onward, so a " size " earlier in the line
        // cannot be mistaken for it. A line with ") Addr 0x7f10 size 64" adds one record and 64
        // bytes.
        const char* pszAddr = strstr(szLine, ") Addr 0x");
        const char* pszSize = pszAddr != nullptr ? strstr(pszAddr, " size ") : nullptr;
        if (pszSize == nullptr)
            continue;
        ++*pnRecords;
        *pcbTotal += strtoll(pszSize + 6, nullptr, 10);
    }
    fclose(f);
    return true;
}

std::string Verdict(const std::string& client, const char* pszTracker, long nClient, int64_t cbClient, long nTracked,
                    int64_t cbTracked, bool* pbMatch)
{
    // A negative nClient means the client knows its bytes but not its blocks; the byte sums alone
    // then decide.
    bool bMatch = cbClient == cbTracked && (nClient < 0 || nClient == nTracked);
    *pbMatch = bMatch;
    std::string s = std::string(bMatch ? "matches: " : "DIFFERS: ") + client + ", " + pszTracker + ": " +
                    std::to_string(nTracked) + " records of " + std::to_string(cbTracked) +
                    " bytes; the client counts ";
    s += nClient < 0 ? std::string("no blocks, ") : std::to_string(nClient) + " blocks of ";
    return s + std::to_string(cbClient) + " bytes";
}

} // namespace

// Goes on after a mismatch or failure, so each client gets its two lines, and returns true only if
// all of them match. Without a temporary file it returns false and adds no lines.
bool CheckClients(bool bQuick, std::vector<std::string>* pLines)
{
    bool bAll = true;
    std::string quick = bQuick ? " --quick" : "";
    char szReport[] = "/tmp/kavra_bench_report_XXXXXX";
    int fd = mkstemp(szReport);
    if (fd < 0)
        return false;
    // Only the name is needed: the shell's redirection opens the file itself and empties it for
    // each client, so earlier records are not counted again.
    close(fd);
    for (size_t i = 0; i < ClientCount(); ++i) {
        std::string name = ClientName(i);
        // Gives the client's own blocks and bytes, with the leak report going to szReport. RunSelf
        // returns after the child has ended, so the report can then be read whole. The child has
        // to exit with 0 despite its leaks, or the values are dropped.
        std::vector<double> k = RunSelf("--child=account:" + std::to_string(i) + quick, "ACCOUNT", szReport);
        long nRecords = 0;
        int64_t cbTotal = 0;
        bool bMatch = false;
        if (k.size() != 2 || !ReadReport(szReport, &nRecords, &cbTotal)) {
            pLines->push_back("FAILED: " + name + ", kavra: the accounting run failed");
            bAll = false;
        } else {
            pLines->push_back(Verdict(name, "kavra's leak report", static_cast<long>(k[0]), static_cast<int64_t>(k[1]),
                                      nRecords, cbTotal, &bMatch));
            bAll = bAll && bMatch;
        }
        // Here the child prints both sides itself: the client's blocks and bytes, then the
        // tracker's records and bytes.
        std::vector<double> m = RunSelf("--child=account-map:" + std::to_string(i) + quick, "ACCOUNT");
        if (m.size() != 4) {
            pLines->push_back("FAILED: " + name + ", map tracker: the accounting run failed");
            bAll = false;
        } else {
            pLines->push_back(Verdict(name, "map tracker", static_cast<long>(m[0]), static_cast<int64_t>(m[1]),
                                      static_cast<long>(m[2]), static_cast<int64_t>(m[3]), &bMatch));
            bAll = bAll && bMatch;
        }
    }
    unlink(szReport);
    return bAll;
}

} // namespace bench
