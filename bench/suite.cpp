// SPDX-License-Identifier: MIT
#include "suite.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "clients.h"
#include "tracking/memory_db.h"
#include "workloads.h"

namespace bench {

namespace {

// The library's own sink on POSIX: one write to standard error per text.
void StderrSink(const char* psz) { KAVRA::PlatDebugOutput(psz); }

} // namespace

// Never destroyed: it would report at exit, and by then nothing is left to report.
MapTracker& Map() { return ProcessTracker<MapTracker>(StderrSink); }
HashTracker& Hash() { return ProcessTracker<HashTracker>(StderrSink); }

namespace {

// The blocks in live stay allocated throughout, so a tracking library does each pair with nLive
// records already held. The 1000 pairs before the loop are untimed and absorb first-use costs.
template <class L> void BenchPair(benchmark::State& st, size_t nLive)
{
    LiveSet<L> live;
    live.Fill(nLive, 64);
    for (int i = 0; i < 1000; ++i)
        Pair<L>();
    for (auto _ : st)
        Pair<L>();
}

// The generator and the plan are built from nLive and a constant, so every library starts from the
// same inputs. k keeps counting across iterations, so each iteration takes the plan's next step.
template <class L> void BenchChurn(benchmark::State& st, size_t nLive)
{
    Rng rng(nLive);
    LiveSet<L> live;
    live.FillRandom(nLive, rng);
    ChurnPlan plan(nLive, 99);
    size_t k = 0;
    for (auto _ : st)
        ChurnStep(live, plan, k++);
}

// W4: every thread keeps its own live blocks and does kPairsEach pairs in one iteration,
// which starts when all have their blocks. The time is the wall time from the first start to
// the last finish, the same for every thread: an unfair lock that lets one thread finish
// early and the others late gets no credit for it.
const long kPairsEach = 100000;

// Each thread writes just the slot of its own index, so the arrays need no lock. Their size caps
// the thread count at 64; Groups asks for at most 8.
struct ThreadClock {
    std::atomic<int> nDone{0};
    std::chrono::steady_clock::time_point aStart[64], aEnd[64];
};

// Being static, s_clock is one object per library, shared by all threads of the run. Thread 0
// clears nDone before the loop, where the benchmark library makes the threads wait for each other,
// and nothing clears it between iterations. The function therefore needs exactly one iteration per
// run, which the W4 groups set.
template <class L> void BenchThreads(benchmark::State& st, long nPairs)
{
    static ThreadClock s_clock;
    int t = st.thread_index();
    if (t == 0)
        s_clock.nDone.store(0);
    LiveSet<L> live;
    live.Fill(10000, 64);
    for (auto _ : st) {
        s_clock.aStart[t] = std::chrono::steady_clock::now();
        for (long k = 0; k < nPairs; ++k)
            Pair<L>();
        s_clock.aEnd[t] = std::chrono::steady_clock::now();
        // The end time is stored before the count goes up, so a thread that sees the full count
        // can read every slot. Waiting here also keeps all live sets allocated until the last
        // thread is done, so freeing them does not disturb threads still being timed.
        s_clock.nDone.fetch_add(1);
        while (s_clock.nDone.load() < st.threads())
            std::this_thread::yield();
        // With starts at 0 and 2 ms and ends at 10 and 15 ms, both threads report 15 ms.
        auto t0 = *std::min_element(s_clock.aStart, s_clock.aStart + st.threads());
        auto t1 = *std::max_element(s_clock.aEnd, s_clock.aEnd + st.threads());
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Runs fn with standard error sent to /dev/null; its wall time in seconds.
double TimeDiscarded(const std::function<void()>& fn)
{
    // Text already buffered must leave before the descriptor changes, or it would go to /dev/null
    // too.
    fflush(stderr);
    // The duplicate keeps the original standard error open while descriptor 2 points elsewhere; it
    // is what the second dup2 restores.
    int fdSaved = dup(STDERR_FILENO);
    int fdNull = open("/dev/null", O_WRONLY);
    dup2(fdNull, STDERR_FILENO);
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    dup2(fdSaved, STDERR_FILENO);
    close(fdSaved);
    close(fdNull);
    return std::chrono::duration<double>(t1 - t0).count();
}

// Only the delete is timed, because the destructor writes the report. Allocating the blocks and
// adding the records stay out of the result, since the iteration time is set by hand; that needs
// manualTime in the group.
void BenchReportKavra(benchmark::State& st)
{
    for (auto _ : st) {
        LeakedBlocks blocks(kLeaks);
        auto* pDb = new KAVRA::CMemoryDB;
        for (size_t i = 0; i < kLeaks; ++i)
            pDb->AddRecord(blocks.v[i], 64, __FILE__, static_cast<int32_t>(i));
        st.SetIterationTime(TimeDiscarded([&] { delete pDb; }));
    }
}

// Adds the same sizes, file name and line numbers as BenchReportKavra, so the two destructors have
// equal records to report.
void BenchReportMap(benchmark::State& st)
{
    for (auto _ : st) {
        LeakedBlocks blocks(kLeaks);
        auto* pMap = new MapTracker(StderrSink);
        for (size_t i = 0; i < kLeaks; ++i)
            pMap->Add(blocks.v[i], 64, __FILE__, static_cast<int32_t>(i));
        st.SetIterationTime(TimeDiscarded([&] { delete pMap; }));
    }
}

// Reserving v first keeps its own growth out of the difference, which then holds the blocks plus
// whatever L takes from the heap to track them. If 1000 blocks raise the bytes in use by 80000,
// the result is 80. n must be above zero, as it is the divisor.
template <class L> double HeapPerBlock(size_t n)
{
    std::vector<void*> v;
    v.reserve(n);
    size_t u0 = mallinfo2().uordblks;
    for (size_t i = 0; i < n; ++i)
        v.push_back(L::Alloc(64));
    size_t u1 = mallinfo2().uordblks;
    for (void* pv : v)
        L::Free(pv);
    return static_cast<double>(u1 - u0) / static_cast<double>(n);
}

// ---- the real clients ----

template <class L> void BenchClient(benchmark::State& st, size_t i, int n)
{
    for (auto _ : st) {
        // SkipWithError does not leave the loop by itself, hence the return. The run is then
        // reported as an error instead of a time.
        if (!RunClientOnce<L>(i, n)) {
            st.SkipWithError("the client refused the allocator");
            return;
        }
    }
}

// A refused allocator gives -1, which no real duration can be, so callers can test the sign.
template <class L> double Seconds(size_t i, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    if (!RunClientOnce<L>(i, n))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// i and n are captured by value because the function runs long after the loop in Groups that
// supplied them has ended.
template <class L> Variant ClientVariant(const char* pszName, size_t i, int n)
{
    return {pszName, [i, n](benchmark::State& st) { BenchClient<L>(st, i, n); }};
}

// Runs client i through L and leaves its state alive; the client's own accounting.
template <class L> Accounting LeaveClientAlive(size_t i, int n)
{
    // Index 0 is SQLite; the other indexes run the Lua script named in kClients. Install must come
    // before the workload, so that SQLite's allocations go through L, and a refusal skips the
    // workload altogether.
    if (i == 0) {
        if (!SqliteHeap<L>::Install())
            return Accounting{};
        SqliteWorkload(n, 7);
        return SqliteAccounting();
    }
    // pState is not closed: its blocks must still be live when the tracker's records are compared
    // with this accounting.
    lua_State* pState = LuaWorkload<L>(kClients[i].pszLua, n);
    return LuaAccounting(pState);
}

} // namespace

size_t ClientCount() { return kClientCount; }

std::string ClientName(size_t i) { return kClients[i].name; }

// The quartiles of v: first, median, third.
void PrintQuartiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    double med = v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    // The median is printed first, then the first and third quartiles, the order the TRIALS line
    // promises. Seven values give indexes 3, 1 and 5. v must not be empty.
    printf(" %.4f %.4f %.4f", med, v[v.size() / 4], v[v.size() * 3 / 4]);
}

// Returns 2 for an index out of range and 1 when a run fails. nTrials must be at least 1, since
// the quartiles index into the collected ratios.
int RunClientTrials(size_t i, int nTrials, bool bQuick)
{
    if (i >= ClientCount())
        return 2;
    int n = kClients[i].n / (bQuick ? 10 : 1);
    // The position in this table is the library's index in s below: 0 kavra, 1 map tracker, 2 hash
    // tracker.
    double (*const apfn[])(size_t, int) = {Seconds<KavraPointer>, Seconds<MapTracked>, Seconds<HashTracked>};
    // One warm-up run each grows the heap to its working size for all.
    for (auto* pfn : apfn)
        if (pfn(i, n) < 0)
            return 1;
    std::vector<double> toMap, toHash;
    for (int t = 0; t < nTrials; ++t) {
        // s is filled by library, not by turn. Trial 1 runs in the order 1, 2, 0, yet s[0] is
        // still kavra's time, so 12 ms against 16 ms for the map tracker gives 0.75.
        double s[3];
        for (int j = 0; j < 3; ++j) {
            int k = (j + t) % 3; // rotated, so that none always runs first
            s[k] = apfn[k](i, n);
            // Zero is refused along with -1 because the times become divisors.
            if (s[k] <= 0)
                return 1;
        }
        toMap.push_back(s[0] / s[1]);
        toHash.push_back(s[0] / s[2]);
    }
    printf("TRIALS");
    PrintQuartiles(toMap);
    PrintQuartiles(toHash);
    printf("\n");
    return 0;
}

int RunClientAccounting(size_t i, bool bMap, bool bQuick)
{
    if (i >= ClientCount())
        return 2;
    int n = kClients[i].n / (bQuick ? 10 : 1);
    Accounting a = bMap ? LeaveClientAlive<MapTracked>(i, n) : LeaveClientAlive<KavraPointer>(i, n);
    printf("ACCOUNT %ld %lld", a.nBlocks, static_cast<long long>(a.cbBytes));
    if (bMap) {
        // The totals are read while the client's state is still live, so they describe the same
        // moment as the client's own counts.
        size_t nRecords = 0;
        int64_t cb = 0;
        Map().Totals(&nRecords, &cb);
        printf(" %zu %lld", nRecords, static_cast<long long>(cb));
    }
    printf("\n");
    fflush(stdout);
    return 0;
}

// Both reports of the same records, byte for byte: otherwise W6 compares different work.
bool ReportsMatch()
{
    char szK[] = "/tmp/kavra_bench_k_XXXXXX";
    char szM[] = "/tmp/kavra_bench_m_XXXXXX";
    int fdK = mkstemp(szK);
    int fdM = mkstemp(szM);
    LeakedBlocks blocks(300);
    // Redirects like TimeDiscarded, but into a file. The tracker has to be a local of fn: its
    // destructor writes the report, and that must happen before standard error is restored.
    auto capture = [](int fd, const std::function<void()>& fn) {
        fflush(stderr);
        int fdSaved = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        fn();
        dup2(fdSaved, STDERR_FILENO);
        close(fdSaved);
    };
    capture(fdK, [&] {
        KAVRA::CMemoryDB db;
        // Sizes repeat from 0 to 39 and every seventh record has no file name, so the comparison
        // covers those cases as well. Record 84 has size 4 and a null file; record 85 has size 5
        // and a name.
        for (size_t i = 0; i < blocks.v.size(); ++i)
            db.AddRecord(blocks.v[i], static_cast<int32_t>(i % 40), i % 7 ? __FILE__ : nullptr,
                         static_cast<int32_t>(i));
    });
    capture(fdM, [&] {
        MapTracker map(StderrSink);
        for (size_t i = 0; i < blocks.v.size(); ++i)
            map.Add(blocks.v[i], static_cast<int32_t>(i % 40), i % 7 ? __FILE__ : nullptr, static_cast<int32_t>(i));
    });
    auto slurp = [](const char* psz) {
        std::ifstream f(psz, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    std::string k = slurp(szK), m = slurp(szM);
    close(fdK);
    close(fdM);
    unlink(szK);
    unlink(szM);
    // Two empty files would compare equal, so an empty report counts as a mismatch.
    return !k.empty() && k == m;
}

// Each call frees its blocks and takes its own starting count, so one library's blocks are not
// charged to the next.
Memory MeasureMemory(size_t n)
{
    Memory m;
    m.raw = HeapPerBlock<Raw>(n);
    m.kavra = HeapPerBlock<KavraPointer>(n);
    m.map = HeapPerBlock<MapTracked>(n);
    return m;
}

namespace {

template <class L> Variant PairVariant(const char* pszName, size_t n)
{
    return {pszName, [n](benchmark::State& st) { BenchPair<L>(st, n); }};
}

template <class L> Variant ChurnVariant(const char* pszName, size_t n)
{
    return {pszName, [n](benchmark::State& st) { BenchChurn<L>(st, n); }};
}

template <class L> Variant ThreadVariant(const char* pszName, long nPairs)
{
    return {pszName, [nPairs](benchmark::State& st) { BenchThreads<L>(st, nPairs); }};
}

} // namespace

// The brace lists fill Group in order: workload, n, iterations, threads, manualTime, divisor,
// variants.
std::vector<Group> Groups(bool bQuick)
{
    long f = bQuick ? 10 : 1; // --quick: a tenth of the work, for a smoke run
    std::vector<Group> groups;
    // Dividing by f shortens the timed loop but not the filling of n live blocks, so a quick run
    // also leaves out the largest n.
    for (long n : {0L, 1000L, 100000L, 1000000L}) {
        if (bQuick && n == 1000000L)
            continue;
        groups.push_back(
            {"W1",
             n,
             (n <= 1000L ? 1000000 : 500000) / f,
             1,
             false,
             1,
             {PairVariant<Raw>("raw malloc/free", n), PairVariant<UntrackedStatus>("untracked, status", n),
              PairVariant<UntrackedPointer>("untracked, pointer", n), PairVariant<MapTracked>("map tracker", n),
              PairVariant<KavraStatus>("kavra, status", n), PairVariant<KavraPointer>("kavra, pointer", n)}});
    }
    for (long n : {1000L, 100000L, 1000000L}) {
        if (bQuick && n == 1000000L)
            continue;
        // At n = 100000 this gives 200000 steps, or 20000 in a quick run.
        groups.push_back({"W2",
                          n,
                          (n >= 1000000L  ? 100000
                           : n >= 100000L ? 200000
                                          : 500000) /
                              f,
                          1,
                          false,
                          1,
                          {ChurnVariant<Raw>("raw malloc/free", n), ChurnVariant<MapTracked>("map tracker", n),
                           ChurnVariant<KavraPointer>("kavra, pointer", n)}});
    }
    groups.push_back(
        {"W3",
         100000,
         500000 / f,
         1,
         false,
         1,
         {PairVariant<UntrackedPointer>("untracked plain", 100000),
          PairVariant<UntrackedAligned>("untracked aligned", 100000),
          PairVariant<UntrackedStaggered>("untracked staggered", 100000),
          PairVariant<KavraPointer>("kavra plain", 100000), PairVariant<KavraAligned>("kavra aligned", 100000),
          PairVariant<KavraStaggered>("kavra staggered", 100000)}});
    // n holds the thread count here. Iterations must stay 1 for BenchThreads, and the divisor
    // turns the time of that iteration into time per pair: 20 ms over 100000 pairs is 200 ns.
    for (int t : {1, 2, 4, 8}) {
        long nPairs = kPairsEach / f;
        groups.push_back(
            {"W4",
             t,
             1,
             t,
             true,
             static_cast<double>(nPairs),
             {ThreadVariant<Raw>("raw malloc/free", nPairs), ThreadVariant<MapTracked>("map tracker", nPairs),
              ThreadVariant<KavraPointer>("kavra, pointer", nPairs)}});
    }
    // The real clients: ms per run of the whole workload.
    for (size_t i = 0; i < ClientCount(); ++i) {
        // Scaled as in RunClientTrials, so both time the same amount of work. The divisor 1e6
        // turns nanoseconds into milliseconds.
        int n = kClients[i].n / static_cast<int>(f);
        groups.push_back({ClientName(i),
                          n,
                          bQuick ? 1 : 3,
                          1,
                          false,
                          1e6,
                          {ClientVariant<Raw>("raw malloc/free", i, n), ClientVariant<MapTracked>("map tracker", i, n),
                           ClientVariant<HashTracked>("hash tracker", i, n),
                           ClientVariant<KavraPointer>("kavra, pointer", i, n)}});
    }
    // A quick run does not shrink this group. The divisor gives time per leak: 30 ms over 100000
    // leaks is 300 ns.
    groups.push_back({"W6",
                      static_cast<long>(kLeaks),
                      1,
                      1,
                      true,
                      static_cast<double>(kLeaks),
                      {{"map tracker", BenchReportMap}, {"kavra", BenchReportKavra}}});
    return groups;
}

} // namespace bench
