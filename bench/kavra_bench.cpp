// The benchmark program: the workloads against raw malloc/free, the untracked twins and the
// map tracker, all built into one program so every ratio comes from one run. Each run is a
// fresh child process; every round runs each workload once per library, in a rotated order,
// and the table shows the medians over the rounds.
//
//   kavra_bench [--rounds=R] [--quick] [--verbose] [--only=SUBSTRING] [--callgrind=FILE]
//               [--md=FILE] [--dat=FILE]
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tracking/memory_db.h"
#include "workloads.h"

namespace bench {

namespace {

// The library's own sink on POSIX: one write to standard error per text.
void StderrSink(const char* psz) { KAVRA::PlatDebugOutput(psz); }

} // namespace

// Never destroyed: it would report at exit, and by then nothing is left to report.
MapTracker& Map()
{
    static MapTracker* s_pMap = new MapTracker(StderrSink);
    return *s_pMap;
}

namespace {

// ---- measurements ----

// One table row: a workload at one N for one library, one sample per round.
struct Cell {
    std::string workload;
    long n = 0;
    std::string variant;
    std::vector<double> samples;
};

std::deque<Cell> g_cells;                // in first-run order, the table's order
std::map<std::string, size_t> g_cellOf; // "workload|n|variant"

Cell& CellFor(const std::string& workload, long n, const std::string& variant)
{
    std::string key = workload + "|" + std::to_string(n) + "|" + variant;
    auto it = g_cellOf.find(key);
    if (it != g_cellOf.end())
        return g_cells[it->second];
    g_cellOf[key] = g_cells.size();
    g_cells.push_back(Cell{workload, n, variant, {}});
    return g_cells.back();
}

const Cell* FindCell(const std::string& workload, long n, const std::string& variant)
{
    auto it = g_cellOf.find(workload + "|" + std::to_string(n) + "|" + variant);
    return it == g_cellOf.end() ? nullptr : &g_cells[it->second];
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double MedianOf(const std::string& workload, long n, const std::string& variant)
{
    const Cell* p = FindCell(workload, n, variant);
    return p == nullptr ? 0 : Median(p->samples);
}

// Sample r of every cell comes from round r, and the runs of one round follow each other
// within seconds; comparing round by round cancels the machine's slower drifts. The median
// over the rounds of a's sample divided by (or minus) b's.
double RoundRatio(const Cell* a, const Cell* b)
{
    if (a == nullptr || b == nullptr || a->samples.empty() || a->samples.size() != b->samples.size())
        return 0;
    std::vector<double> v;
    for (size_t r = 0; r < a->samples.size(); ++r)
        v.push_back(b->samples[r] > 0 ? a->samples[r] / b->samples[r] : 0);
    return Median(v);
}

double RoundDelta(const Cell* a, const Cell* b)
{
    if (a == nullptr || b == nullptr || a->samples.empty() || a->samples.size() != b->samples.size())
        return 0;
    std::vector<double> v;
    for (size_t r = 0; r < a->samples.size(); ++r)
        v.push_back(a->samples[r] - b->samples[r]);
    return Median(v);
}

// ---- workloads ----

template <class L> void BenchPair(benchmark::State& st, size_t nLive)
{
    LiveSet<L> live;
    live.Fill(nLive, 64);
    for (int i = 0; i < 1000; ++i)
        Pair<L>();
    for (auto _ : st)
        Pair<L>();
}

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

struct ThreadClock {
    std::atomic<int> nDone{0};
    std::chrono::steady_clock::time_point aStart[64], aEnd[64];
};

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
        s_clock.nDone.fetch_add(1);
        while (s_clock.nDone.load() < st.threads())
            std::this_thread::yield();
        auto t0 = *std::min_element(s_clock.aStart, s_clock.aStart + st.threads());
        auto t1 = *std::max_element(s_clock.aEnd, s_clock.aEnd + st.threads());
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Runs fn with standard error sent to /dev/null; its wall time in seconds.
double TimeDiscarded(const std::function<void()>& fn)
{
    fflush(stderr);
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

// Live 64-byte blocks with varied bytes, for the report to dump.
struct LeakedBlocks {
    explicit LeakedBlocks(size_t n) : v(n)
    {
        for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<unsigned char*>(malloc(64));
            for (int j = 0; j < 64; ++j)
                v[i][j] = static_cast<unsigned char>(i * 31 + j * 7);
        }
    }
    ~LeakedBlocks()
    {
        for (unsigned char* pb : v)
            free(pb);
    }
    std::vector<unsigned char*> v;
};

const size_t kLeaks = 100000;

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

// Both reports of the same records, byte for byte: otherwise W6 compares different work.
bool ReportsMatch()
{
    char szK[] = "/tmp/kavra_bench_k_XXXXXX";
    char szM[] = "/tmp/kavra_bench_m_XXXXXX";
    int fdK = mkstemp(szK);
    int fdM = mkstemp(szM);
    LeakedBlocks blocks(300);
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
    return !k.empty() && k == m;
}

// W5: heap bytes in use per block for n live 64-byte blocks.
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

// ---- registration ----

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
    double divisor;
    std::vector<Variant> variants;
};

// A child process registers the one benchmark it is asked for.
void RegisterOne(const Group& g, const Variant& v)
{
    std::string name = g.workload + "/" + v.name + "/N:" + std::to_string(g.n);
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), v.fn);
    b->Iterations(g.iterations)->Unit(benchmark::kNanosecond);
    if (g.manualTime)
        b->UseManualTime();
    else
        b->UseRealTime();
    if (g.threads > 1)
        b->Threads(g.threads);
}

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

std::vector<Group> Groups(bool bQuick)
{
    long f = bQuick ? 10 : 1; // --quick: a tenth of the work, for a smoke run
    std::vector<Group> groups;
    for (long n : {0L, 1000L, 100000L, 1000000L}) {
        if (bQuick && n == 1000000L)
            continue;
        groups.push_back({"W1",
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
        groups.push_back({"W2",
                          n,
                          (n >= 1000000L ? 100000 : n >= 100000L ? 200000 : 500000) / f,
                          1,
                          false,
                          1,
                          {ChurnVariant<Raw>("raw malloc/free", n), ChurnVariant<MapTracked>("map tracker", n),
                           ChurnVariant<KavraPointer>("kavra, pointer", n)}});
    }
    groups.push_back({"W3",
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
    for (int t : {1, 2, 4, 8}) {
        long nPairs = kPairsEach / f;
        groups.push_back({"W4",
                          t,
                          1,
                          t,
                          true,
                          static_cast<double>(nPairs),
                          {ThreadVariant<Raw>("raw malloc/free", nPairs), ThreadVariant<MapTracked>("map tracker", nPairs),
                           ThreadVariant<KavraPointer>("kavra, pointer", nPairs)}});
    }
    groups.push_back({"W6",
                      static_cast<long>(kLeaks),
                      1,
                      1,
                      true,
                      static_cast<double>(kLeaks),
                      {{"map tracker", BenchReportMap}, {"kavra", BenchReportKavra}}});
    return groups;
}

class Collector : public benchmark::BenchmarkReporter {
public:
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
    std::vector<double> values;
};

// ---- one process per run ----
//
// Every run starts on a fresh heap: otherwise where the heap puts a block, and so the shape
// of both trackers' trees, depends on which workloads happened to run before.

int RunChild(const std::vector<Group>& groups, size_t iGroup, size_t iVariant)
{
    if (iGroup >= groups.size() || iVariant >= groups[iGroup].variants.size())
        return 2;
    const Group& g = groups[iGroup];
    RegisterOne(g, g.variants[iVariant]);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (collector.values.size() != 1)
        return 1;
    printf("RESULT %.6f\n", collector.values[0] / g.divisor);
    return 0;
}

// On a shared machine some cores run at half speed for seconds at a time (a busy sibling, a
// neighbour). Single-threaded runs go to the core that is quickest at heap pairs just now,
// chosen afresh every round, so that the runs of one round share a core.
int QuickestCpu()
{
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
        for (int k = 0; k < 3; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 100000; ++i)
                Pair<Raw>();
            double d = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            ns = k == 0 ? d : std::min(ns, d);
        }
        if (iBest < 0 || ns < best) {
            iBest = c;
            best = ns;
        }
    }
    sched_setaffinity(0, sizeof(all), &all);
    return iBest;
}

bool PinTo(int iCpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(iCpu, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
}

std::string SelfPath()
{
    char sz[4096];
    ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0)
        return "";
    sz[n] = '\0';
    return sz;
}

// Runs this program with args and returns the numbers on its line starting with tag.
std::vector<double> RunSelf(const std::string& args, const char* pszTag)
{
    std::vector<double> values;
    std::string cmd = "'" + SelfPath() + "' " + args;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return values;
    char szLine[512];
    size_t cbTag = strlen(pszTag);
    while (fgets(szLine, sizeof(szLine), f) != nullptr) {
        if (strncmp(szLine, pszTag, cbTag) != 0 || szLine[cbTag] != ' ')
            continue;
        std::stringstream ss(szLine + cbTag);
        double v;
        while (ss >> v)
            values.push_back(v);
    }
    if (pclose(f) != 0)
        values.clear();
    return values;
}

// ---- the table ----

struct Callgrind {
    std::map<std::string, double> perOp; // "workload|n|variant"
};

Callgrind ReadCallgrind(const std::string& path)
{
    // Lines: workload<TAB>variant<TAB>n<TAB>ops<TAB>instructions
    Callgrind cg;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t'))
            parts.push_back(part);
        if (parts.size() != 5)
            continue;
        double ops = atof(parts[3].c_str());
        if (ops > 0)
            cg.perOp[parts[0] + "|" + parts[2] + "|" + parts[1]] = atof(parts[4].c_str()) / ops;
    }
    return cg;
}

std::string Fixed(double v, int nDigits)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "%.*f", nDigits, v);
    return sz;
}

std::string CountText(long n)
{
    if (n == 0)
        return "0";
    if (n == 1000)
        return "1e3";
    if (n == 100000)
        return "1e5";
    if (n == 1000000)
        return "1e6";
    return std::to_string(n);
}

struct Memory {
    double raw = 0, kavra = 0, map = 0; // heap bytes per block
};

struct Row {
    std::string cells[8];
};

std::string RenderMarkdown(const std::vector<std::string>& header, const std::vector<Row>& rows, size_t nCols)
{
    std::vector<size_t> w(nCols, 0);
    for (size_t i = 0; i < nCols; ++i)
        w[i] = header[i].size();
    for (const Row& r : rows)
        for (size_t i = 0; i < nCols; ++i)
            w[i] = std::max(w[i], r.cells[i].size());
    auto line = [&](const std::vector<std::string>& c) {
        std::string s = "|";
        for (size_t i = 0; i < nCols; ++i)
            s += " " + c[i] + std::string(w[i] - c[i].size(), ' ') + " |";
        return s + "\n";
    };
    std::string out = line(header);
    std::string sep = "|";
    for (size_t i = 0; i < nCols; ++i)
        sep += (i >= 3 ? std::string(w[i] + 1, '-') + ":" : ":" + std::string(w[i] + 1, '-')) + "|";
    out += sep + "\n";
    for (const Row& r : rows)
        out += line(std::vector<std::string>(r.cells, r.cells + nCols));
    return out;
}

std::string Table(const Callgrind& cg)
{
    std::vector<Row> rows;
    for (const Cell& c : g_cells) {
        if (c.samples.empty())
            continue;
        double med = Median(c.samples);
        std::string floorName = c.workload == "W3" ? "" : "raw malloc/free";
        double toMap = RoundRatio(&c, FindCell(c.workload, c.n, "map tracker"));
        double toFloor = floorName.empty() ? 0 : RoundRatio(&c, FindCell(c.workload, c.n, floorName));
        double lo = *std::min_element(c.samples.begin(), c.samples.end());
        double hi = *std::max_element(c.samples.begin(), c.samples.end());
        Row r;
        r.cells[0] = c.workload;
        r.cells[1] = c.workload == "W4" ? std::to_string(c.n) + " thr" : CountText(c.n);
        r.cells[2] = c.variant;
        r.cells[3] = Fixed(med, 1);
        r.cells[4] = toMap > 0 ? Fixed(toMap, 2) : "";
        r.cells[5] = toFloor > 0 ? Fixed(toFloor, 2) : "";
        auto it = cg.perOp.find(c.workload + "|" + std::to_string(c.n) + "|" + c.variant);
        r.cells[6] = it != cg.perOp.end() ? Fixed(it->second, 0) : "";
        r.cells[7] = med > 0 ? Fixed(100 * (hi - lo) / med, 0) + "%" : "";
        rows.push_back(r);
    }
    return RenderMarkdown({"workload", "N", "variant", "ns/op", "x map", "x floor", "Ir/op", "spread"}, rows, 8);
}

std::string MemoryTable(const Memory& m)
{
    std::vector<Row> rows;
    rows.push_back({{"W5", "1e6", "raw malloc/free (the blocks)", Fixed(m.raw, 1), "", ""}});
    rows.push_back({{"W5", "1e6", "map tracker bookkeeping", Fixed(m.map - m.raw, 1), "1.00", ""}});
    rows.push_back({{"W5", "1e6", "kavra bookkeeping", Fixed(m.kavra - m.raw, 1),
                     Fixed((m.kavra - m.raw) / (m.map - m.raw), 2), ""}});
    return RenderMarkdown({"workload", "N", "heap bytes per live block", "bytes", "x map"}, rows, 5);
}

struct Check {
    bool bMet;
    std::string text;
};

std::string Targets(const Callgrind& cg, const Memory& mem)
{
    std::vector<Check> checks;
    auto ratio = [](const std::string& w, long n, const std::string& a, const std::string& b) {
        return RoundRatio(FindCell(w, n, a), FindCell(w, n, b));
    };
    auto add = [&](bool bMet, const std::string& s) { checks.push_back({bMet, s}); };
    for (const char* style : {"kavra, status", "kavra, pointer"}) {
        double r0 = ratio("W1", 0, style, "map tracker");
        add(r0 <= 1.0, std::string("W1 N=0 ") + style + ": " + Fixed(r0, 2) + "x map (at most 1.00x)");
        double r3 = ratio("W1", 1000, style, "map tracker");
        add(r3 <= 1.2, std::string("W1 N=1e3 ") + style + ": " + Fixed(r3, 2) + "x map (at most 1.20x)");
        auto it = cg.perOp.find(std::string("W1|1000|") + style);
        if (it != cg.perOp.end())
            add(it->second <= 1300,
                std::string("W1 N=1e3 ") + style + ": " + Fixed(it->second, 0) + " instructions per pair (at most 1300)");
        for (long n : {100000L, 1000000L}) {
            double r = ratio("W1", n, style, "map tracker");
            if (r == 0)
                continue;
            add(r <= 0.5, "W1 N=" + CountText(n) + " " + style + ": " + Fixed(r, 2) + "x map (at most 0.50x)");
            double self = RoundRatio(FindCell("W1", n, style), FindCell("W1", 1000, style));
            add(self <= 1.2, "W1 N=" + CountText(n) + " " + style + ": " + Fixed(self, 2) +
                                 "x its own N=1e3 figure (at most 1.20x)");
        }
    }
    for (long n : {1000000L, 100000L}) {
        double r = ratio("W2", n, "kavra, pointer", "map tracker");
        if (r > 0) {
            add(r <= 1.0, "W2 N=" + CountText(n) + ": " + Fixed(r, 2) + "x map (at most 1.00x)");
            break;
        }
    }
    for (const char* kind : {"aligned", "staggered"}) {
        double d = RoundDelta(FindCell("W3", 100000, std::string("kavra ") + kind), FindCell("W3", 100000, "kavra plain"));
        double du = RoundDelta(FindCell("W3", 100000, std::string("untracked ") + kind),
                               FindCell("W3", 100000, "untracked plain"));
        add(d <= 15, std::string("W3 ") + kind + ": +" + Fixed(d, 1) + " ns over a plain tracked pair (at most +15); untracked the same kind costs +" +
                         Fixed(du, 1) + " ns over untracked plain");
    }
    for (int t : {1, 2, 8}) {
        double r = ratio("W4", t, "map tracker", "kavra, pointer"); // throughput ratio
        double need = t == 1 ? 1.0 : t == 2 ? 2.0 : 1.5;
        add(r >= need, "W4 " + std::to_string(t) + " thread" + (t > 1 ? "s" : "") + ": throughput " + Fixed(r, 2) +
                           "x map (at least " + Fixed(need, 2) + "x)");
    }
    for (const char* twin : {"untracked, status", "untracked, pointer"}) {
        double r = ratio("W1", 0, twin, "raw malloc/free");
        add(r <= 1.2, std::string("W5 floor ") + twin + ": " + Fixed(r, 2) + "x raw malloc/free (at most 1.20x)");
    }
    double bk = mem.kavra - mem.raw;
    add(bk <= 144, "Memory: " + Fixed(bk, 1) + " bytes of bookkeeping per live record at N=1e6 (at most 144)");
    double r6 = ratio("W6", static_cast<long>(kLeaks), "kavra", "map tracker");
    add(r6 <= 1.1, "W6: report of 1e5 leaks " + Fixed(r6, 2) + "x map (at most 1.10x)");

    std::string out;
    for (const Check& c : checks)
        out += std::string("- ") + (c.bMet ? "met: " : "MISSED: ") + c.text + "\n";
    return out;
}

std::string PlotData()
{
    // Two blocks for gnuplot (index 0: W1 status style, index 1: W2); N = 0 is drawn at 1.
    const char* w1[] = {"raw malloc/free", "untracked, status", "map tracker", "kavra, status"};
    const char* w2[] = {"raw malloc/free", "map tracker", "kavra, pointer"};
    std::string out = "# N raw untracked map kavra (W1, ns per pair)\n";
    for (long n : {0L, 1000L, 100000L, 1000000L}) {
        if (FindCell("W1", n, "kavra, status") == nullptr)
            continue;
        out += std::to_string(n == 0 ? 1 : n);
        for (const char* v : w1)
            out += " " + Fixed(MedianOf("W1", n, v), 2);
        out += "\n";
    }
    out += "\n\n# N raw map kavra (W2, ns per step)\n";
    for (long n : {1000L, 100000L, 1000000L}) {
        if (FindCell("W2", n, "kavra, pointer") == nullptr)
            continue;
        out += std::to_string(n);
        for (const char* v : w2)
            out += " " + Fixed(MedianOf("W2", n, v), 2);
        out += "\n";
    }
    return out;
}

bool StartsWith(const char* psz, const char* pszPrefix, const char** ppszRest)
{
    size_t n = strlen(pszPrefix);
    if (strncmp(psz, pszPrefix, n) != 0)
        return false;
    *ppszRest = psz + n;
    return true;
}

} // namespace
} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    int nRounds = 7;
    bool bQuick = false;
    bool bVerbose = false;
    std::string cgPath, mdPath, datPath, child, only;
    int iCpu = -1;
    for (int i = 1; i < argc; ++i) {
        const char* v = nullptr;
        if (StartsWith(argv[i], "--rounds=", &v))
            nRounds = std::max(1, atoi(v));
        else if (strcmp(argv[i], "--quick") == 0)
            bQuick = true;
        else if (strcmp(argv[i], "--verbose") == 0)
            bVerbose = true;
        else if (StartsWith(argv[i], "--callgrind=", &v))
            cgPath = v;
        else if (StartsWith(argv[i], "--md=", &v))
            mdPath = v;
        else if (StartsWith(argv[i], "--dat=", &v))
            datPath = v;
        else if (StartsWith(argv[i], "--only=", &v))
            only = v;
        else if (StartsWith(argv[i], "--child=", &v))
            child = v;
        else if (StartsWith(argv[i], "--cpu=", &v))
            iCpu = atoi(v);
        else {
            fprintf(stderr, "usage: kavra_bench [--rounds=R] [--quick] [--verbose] [--only=SUBSTRING] "
                            "[--callgrind=FILE] [--md=FILE] [--dat=FILE]\n");
            return 2;
        }
    }
    std::vector<Group> groups = Groups(bQuick);
    if (iCpu >= 0 && !PinTo(iCpu))
        return 1;

    if (child == "memory") {
        // W5 on a heap that nothing else has grown.
        size_t n = bQuick ? 100000 : 1000000;
        double raw = HeapPerBlock<Raw>(n);
        double kavra = HeapPerBlock<KavraPointer>(n);
        double map = HeapPerBlock<MapTracked>(n);
        printf("MEMORY %.3f %.3f %.3f\n", raw, kavra, map);
        return 0;
    }
    if (!child.empty()) {
        int nArgs = 1;
        benchmark::Initialize(&nArgs, argv);
        size_t iGroup = 0, iVariant = 0;
        if (sscanf(child.c_str(), "%zu:%zu", &iGroup, &iVariant) != 2)
            return 2;
        return RunChild(groups, iGroup, iVariant);
    }

    if (!ReportsMatch()) {
        fprintf(stderr, "kavra_bench: the two reports differ; W6 would compare different work\n");
        return 1;
    }
    std::string quick = bQuick ? " --quick" : "";

    Memory mem;
    {
        std::vector<double> raw, kavra, map;
        for (int r = 0; r < 3; ++r) {
            std::vector<double> v = RunSelf("--child=memory" + quick, "MEMORY");
            if (v.size() != 3) {
                fprintf(stderr, "kavra_bench: the memory run failed\n");
                return 1;
            }
            raw.push_back(v[0]);
            kavra.push_back(v[1]);
            map.push_back(v[2]);
        }
        mem.raw = Median(raw);
        mem.kavra = Median(kavra);
        mem.map = Median(map);
    }

    // Rounds: every group once, its libraries in a rotated order.
    size_t nRuns = 0;
    for (const Group& g : groups)
        nRuns += g.variants.size() * static_cast<size_t>(nRounds);
    size_t nDone = 0;
    for (int r = 0; r < nRounds; ++r) {
        int iQuick = QuickestCpu();
        std::string pin = iQuick >= 0 ? " --cpu=" + std::to_string(iQuick) : "";
        for (size_t iGroup = 0; iGroup < groups.size(); ++iGroup) {
            const Group& g = groups[iGroup];
            size_t nv = g.variants.size();
            for (size_t j = 0; j < nv; ++j) {
                size_t iVariant = (j + static_cast<size_t>(r)) % nv;
                const Variant& v = g.variants[iVariant];
                ++nDone;
                std::string name = g.workload + "/" + v.name + "/N:" + std::to_string(g.n);
                if (!only.empty() && name.find(only) == std::string::npos)
                    continue;
                Cell& c = CellFor(g.workload, g.n, v.name);
                std::vector<double> res = RunSelf("--child=" + std::to_string(iGroup) + ":" + std::to_string(iVariant) +
                                                      quick + (g.threads == 1 ? pin : ""),
                                                  "RESULT");
                if (res.size() != 1) {
                    fprintf(stderr, "\nkavra_bench: %s failed\n", name.c_str());
                    return 1;
                }
                c.samples.push_back(res[0]);
                if (bVerbose)
                    printf("%s/round:%d %.1f\n", name.c_str(), r, res[0]);
                else
                    printf("\r%zu/%zu runs", nDone, nRuns);
                fflush(stdout);
            }
        }
    }
    printf("\n");

    Callgrind cg;
    if (!cgPath.empty())
        cg = ReadCallgrind(cgPath);
    std::string table = Table(cg);
    std::string memory = MemoryTable(mem);
    std::string targets = Targets(cg, mem);
    printf("\n%s\n%s\n%s", table.c_str(), memory.c_str(), targets.c_str());

    if (!mdPath.empty()) {
        std::ofstream f(mdPath);
        f << "Medians of " << nRounds << " rounds. Every run is a fresh process; each round runs every workload "
             "once per library, in a rotated order, the single-threaded ones all on the core that is quickest "
             "at that moment. ns/op: one allocate/free pair (W1, W3; W4: wall time from the first thread's start "
             "to the last one's finish, over all threads' pairs), one churn step (W2), one reported leak (W6). "
             "x map, x floor: the median over the rounds of the ratio to the map tracker, and to raw malloc/free, "
             "in the same round at the same N. Ir/op: callgrind instructions per operation at N = 1e3. spread: "
             "(max - min) / median over the rounds.\n\n"
          << table << "\n"
          << memory << "\n"
          << targets;
    }
    if (!datPath.empty()) {
        std::ofstream f(datPath);
        f << PlotData();
    }
    return 0;
}
