// SPDX-License-Identifier: MIT
// The workloads for the Windows build, timed with a plain steady clock (Google Benchmark does
// not come for this target). Rounds rotate the libraries like the native program; medians.
// W5 is left out: there is no mallinfo2 here. W6 uses 1e4 leaks, as each debugger-output
// call is slow under Wine and equally slow for both reports.
//
//   kavra_wine_bench [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tracking/memory_db.h"
#include "workloads.h"

namespace bench {

namespace {

// Times each library's operations within a single process and prints a Markdown table of medians.
// main first builds groups whose variants hold deferred calls to the timing functions, then runs
// every variant once per round, appending one sample each time, and finally compares the medians
// within each group. The timing functions do their setup before starting the clock and return
// nanoseconds per operation. W6 builds trackers of its own and times their destruction, apart from
// the map tracker that Map() shares; its map reports go through this sink.
void DebuggerSink(const char* psz) { OutputDebugStringA(psz); }

} // namespace

// The tracker is created on first use and never deleted, so its destructor does not run at exit
// and writes no report after the table.
MapTracker& Map()
{
    static MapTracker* s_pMap = new MapTracker(DebuggerSink);
    return *s_pMap;
}

namespace {

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point t0) { return std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }

// The result is computed before live goes out of scope, so freeing the nLive blocks is not timed.
// Neither are the filling and the 1000 warm-up pairs. nOps must be above zero.
template <class L> double PairNs(size_t nLive, size_t nOps)
{
    LiveSet<L> live;
    live.Fill(nLive, 64);
    for (int i = 0; i < 1000; ++i)
        Pair<L>();
    Clock::time_point t0 = Clock::now();
    for (size_t k = 0; k < nOps; ++k)
        Pair<L>();
    return NsSince(t0) / static_cast<double>(nOps);
}

// The generator and the plan get the same arguments for every library. Filling and planning come
// before the clock starts, so only the steps are timed.
template <class L> double ChurnNs(size_t nLive, size_t nOps)
{
    Rng rng(nLive);
    LiveSet<L> live;
    live.FillRandom(nLive, rng);
    ChurnPlan plan(nLive, 99);
    Clock::time_point t0 = Clock::now();
    for (size_t k = 0; k < nOps; ++k)
        ChurnStep(live, plan, k);
    return NsSince(t0) / static_cast<double>(nOps);
}

// Total time per pair over all threads, from the moment every thread has its live blocks
// to the moment the last finishes its pairs.
template <class L> double ThreadsNs(int nThreads, size_t nOpsEach)
{
    // Two handshakes frame the measurement: nReady and bGo hold the threads until all have their
    // blocks, nDone and bRelease hold them after their pairs. The threads use these locals by
    // reference, so they must be joined before the function returns.
    std::atomic<int> nReady{0}, nDone{0};
    std::atomic<bool> bGo{false}, bRelease{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            LiveSet<L> live;
            live.Fill(10000, 64);
            ++nReady;
            while (!bGo.load())
                std::this_thread::yield();
            for (size_t k = 0; k < nOpsEach; ++k)
                Pair<L>();
            ++nDone;
            // Leaving now would destroy live and free 10000 blocks while other threads are still
            // being timed.
            while (!bRelease.load())
                std::this_thread::yield();
        });
    }
    while (nReady.load() < nThreads)
        std::this_thread::yield();
    // The clock is read before bGo is set, so no pair can start ahead of it.
    Clock::time_point t0 = Clock::now();
    bGo = true;
    while (nDone.load() < nThreads)
        std::this_thread::yield();
    double ns = NsSince(t0);
    bRelease = true;
    for (std::thread& th : threads)
        th.join();
    // The divisor counts the pairs of all threads: 4 threads with 50000 each make 200000, so 40 ms
    // gives 200 ns per pair.
    return ns / static_cast<double>(nOpsEach * static_cast<size_t>(nThreads));
}

const size_t kLeaks = 10000;

// Only the delete is timed, as the destructor writes the report; the blocks and records are made
// beforehand. The result is time per leak.
double ReportKavraNs()
{
    LeakedBlocks blocks(kLeaks);
    auto* pDb = new KAVRA::CMemoryDB;
    for (size_t i = 0; i < kLeaks; ++i)
        pDb->AddRecord(blocks.v[i], 64, __FILE__, static_cast<int32_t>(i));
    Clock::time_point t0 = Clock::now();
    delete pDb;
    return NsSince(t0) / kLeaks;
}

// Mirrors ReportKavraNs with equal sizes, file name and line numbers, so both destructors report
// the same number of like records.
double ReportMapNs()
{
    LeakedBlocks blocks(kLeaks);
    auto* pMap = new MapTracker(DebuggerSink);
    for (size_t i = 0; i < kLeaks; ++i)
        pMap->Add(blocks.v[i], 64, __FILE__, static_cast<int32_t>(i));
    Clock::time_point t0 = Clock::now();
    delete pMap;
    return NsSince(t0) / kLeaks;
}

// run performs one complete measurement, setup included, and returns its result; samples gains one
// value per round.
struct Variant {
    std::string name;
    std::function<double()> run;
    std::vector<double> samples;
};

// n is text because it is only printed, and W4 puts a thread count such as "4 thr" in it.
struct Group {
    std::string workload;
    std::string n;
    std::vector<Variant> variants;
};

// v must not be empty. main ensures this by running at least one round before it asks for medians.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Null means the group has no such variant, and main then leaves the ratio column blank.
const Variant* Find(const Group& g, const char* pszName)
{
    for (const Variant& v : g.variants)
        if (v.name == pszName)
            return &v;
    return nullptr;
}

} // namespace
} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    // atoi gives 0 for text that is not a number, which max raises to one round.
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const size_t kOps = 200000;
    std::vector<Group> groups;
    // The lambdas run only after this loop has ended, so they capture n by value.
    for (size_t n : {size_t(0), size_t(1000), size_t(100000), size_t(1000000)}) {
        groups.push_back({"W1",
                          std::to_string(n),
                          {{"raw malloc/free", [=] { return PairNs<Raw>(n, kOps); }, {}},
                           {"untracked, status", [=] { return PairNs<UntrackedStatus>(n, kOps); }, {}},
                           {"untracked, pointer", [=] { return PairNs<UntrackedPointer>(n, kOps); }, {}},
                           {"map tracker", [=] { return PairNs<MapTracked>(n, kOps); }, {}},
                           {"kavra, status", [=] { return PairNs<KavraStatus>(n, kOps); }, {}},
                           {"kavra, pointer", [=] { return PairNs<KavraPointer>(n, kOps); }, {}}}});
    }
    for (size_t n : {size_t(1000), size_t(100000), size_t(1000000)}) {
        groups.push_back({"W2",
                          std::to_string(n),
                          {{"raw malloc/free", [=] { return ChurnNs<Raw>(n, kOps); }, {}},
                           {"map tracker", [=] { return ChurnNs<MapTracked>(n, kOps); }, {}},
                           {"kavra, pointer", [=] { return ChurnNs<KavraPointer>(n, kOps); }, {}}}});
    }
    groups.push_back({"W3",
                      "100000",
                      {{"kavra plain", [=] { return PairNs<KavraPointer>(100000, kOps); }, {}},
                       {"kavra aligned", [=] { return PairNs<KavraAligned>(100000, kOps); }, {}},
                       {"kavra staggered", [=] { return PairNs<KavraStaggered>(100000, kOps); }, {}}}});
    for (int t : {1, 2, 4, 8}) {
        groups.push_back({"W4",
                          std::to_string(t) + " thr",
                          {{"raw malloc/free", [=] { return ThreadsNs<Raw>(t, 50000); }, {}},
                           {"map tracker", [=] { return ThreadsNs<MapTracked>(t, 50000); }, {}},
                           {"kavra, pointer", [=] { return ThreadsNs<KavraPointer>(t, 50000); }, {}}}});
    }
    groups.push_back({"W6", std::to_string(kLeaks), {{"map tracker", ReportMapNs, {}}, {"kavra", ReportKavraNs, {}}}});

    for (int r = 0; r < nRounds; ++r) {
        for (Group& g : groups) {
            size_t nv = g.variants.size();
            for (size_t j = 0; j < nv; ++j) {
                // The starting variant moves on by one each round: with three variants, round 0
                // runs 0, 1, 2 and round 1 runs 1, 2, 0. This spreads the effects of running first
                // or last.
                Variant& v = g.variants[(j + static_cast<size_t>(r)) % nv];
                v.samples.push_back(v.run());
            }
        }
        // Progress goes to standard error, so standard output carries just the table.
        fprintf(stderr, "round %d/%d\n", r + 1, nRounds);
    }

    printf("| workload | N | variant | ns/op | x map | x floor |\n|:--|:--|:--|--:|--:|--:|\n");
    for (const Group& g : groups) {
        // W3 has neither reference variant and W6 has no raw one, so their columns stay blank.
        const Variant* pMap = Find(g, "map tracker");
        const Variant* pFloor = Find(g, "raw malloc/free");
        for (const Variant& v : g.variants) {
            double m = Median(v.samples);
            printf("| %s | %s | %s | %.1f |", g.workload.c_str(), g.n.c_str(), v.name.c_str(), m);
            if (pMap != nullptr)
                printf(" %.2f |", m / Median(pMap->samples));
            else
                printf(" |");
            if (pFloor != nullptr)
                printf(" %.2f |\n", m / Median(pFloor->samples));
            else
                printf(" |\n");
        }
    }
    return 0;
}
