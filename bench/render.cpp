// SPDX-License-Identifier: MIT
#include "render.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "stats.h"

namespace bench {

// Keys each figure as workload|n|variant. W1, "kavra, status", 1000, 2000 operations and 2400000
// instructions give "W1|1000|kavra, status" = 1200. The variant must be spelled as in the tables,
// since Table and Measured look it up by this text. A later line with the same key replaces the
// earlier one, and a file that does not open gives an empty map.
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
        // Guards the division, and also drops a heading line, whose ops field reads as 0.
        if (ops > 0)
            cg.perOp[parts[0] + "|" + parts[2] + "|" + parts[1]] = atof(parts[4].c_str()) / ops;
    }
    return cg;
}

namespace {

// Rounds for display only. Verdicts are taken from the unrounded values, so a printed figure can
// equal its limit and still miss it.
std::string Fixed(double v, int nDigits)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "%.*f", nDigits, v);
    return sz;
}

// 1000 as 1e3, 20000 as 2e4; other counts as they are.
std::string CountText(long n)
{
    // Zero has to leave here: 0 % 10 is 0 for ever, so the loop below would not end.
    if (n == 0)
        return "0";
    long m = n;
    int e = 0;
    // Strips trailing zeros into the exponent: 20000 ends as m = 2, e = 4.
    while (m % 10 == 0) {
        m /= 10;
        ++e;
    }
    // The short form needs one leading digit and at least three zeros: 100 (e = 2) and 12000 (m =
    // 12) are printed in full.
    if (e < 3 || m > 9)
        return std::to_string(n);
    return (m == 1 ? "1" : std::to_string(m)) + "e" + std::to_string(e);
}

// Tells real clients from the synthetic workloads by the first letter alone, so a client's name
// must not begin with W.
bool IsClient(const std::string& workload) { return workload[0] != 'W'; }

// Eight cells is the widest table. Narrower ones fill the front and leave the rest as empty
// strings, which nCols keeps out of the output.
struct Row {
    std::string cells[8];
};

// Works in two passes: the first finds each column's width, the second pads to it. header needs at
// least nCols entries, and nCols may not exceed the eight cells of a Row. Widths are counted in
// bytes.
std::string RenderMarkdown(const std::vector<std::string>& header, const std::vector<Row>& rows, size_t nCols)
{
    std::vector<size_t> w(nCols, 0);
    for (size_t i = 0; i < nCols; ++i)
        w[i] = header[i].size();
    for (const Row& r : rows)
        for (size_t i = 0; i < nCols; ++i)
            w[i] = std::max(w[i], r.cells[i].size());
    // No cell may be longer than its w[i], or the unsigned subtraction would wrap. The width pass
    // has seen the header and every row, so this holds.
    auto line = [&](const std::vector<std::string>& c) {
        std::string s = "|";
        for (size_t i = 0; i < nCols; ++i)
            s += " " + c[i] + std::string(w[i] - c[i].size(), ' ') + " |";
        return s + "\n";
    };
    std::string out = line(header);
    std::string sep = "|";
    // The colon sets the alignment: the first three columns go left, the rest right. With w[i] =
    // 5, six dashes and a colon make 7 characters, as wide as a padded cell with its two spaces,
    // so the bars line up.
    for (size_t i = 0; i < nCols; ++i)
        sep += (i >= 3 ? std::string(w[i] + 1, '-') + ":" : ":" + std::string(w[i] + 1, '-')) + "|";
    out += sep + "\n";
    for (const Row& r : rows)
        out += line(std::vector<std::string>(r.cells, r.cells + nCols));
    return out;
}

} // namespace

// Describes in words what Table computes, such as the spread formula and the ms of client rows, so
// a change there needs one here.
std::string Legend(int nRounds)
{
    return "Medians of " + std::to_string(nRounds) +
           " rounds. Every run is a fresh process; each round runs every workload once per library, in a rotated "
           "order, the single-threaded ones all on the core that is quickest at that moment. ns/op: one "
           "allocate/free pair (W1, W3; W4: wall time from the first thread's start to the last one's finish, "
           "over all threads' pairs), one churn step (W2), one reported leak (W6); for the real clients (SQLite, "
           "Lua) the column holds ms per run of the whole workload, with the library's allocator routed through "
           "each tracker. x map, x floor: the median over the rounds of the ratio to the map tracker, and to raw "
           "malloc/free, in the same round at the same N. Ir/op: callgrind instructions per operation at N = 1e3. "
           "spread: (max - min) / median over the rounds.\n";
}

// Gives one row to each cell that has samples. The two ratios come from RoundRatio over the cells,
// not from dividing the printed medians, so they need not equal the quotient of two ns/op figures.
std::string Table(const Callgrind& cg)
{
    std::vector<Row> rows;
    for (const Cell* pc : AllCells()) {
        const Cell& c = *pc;
        // Workloads that did not run get no row. The min and max below also need at least one
        // sample to point at.
        if (c.samples.empty())
            continue;
        double med = Median(c.samples);
        // W3 has no floor to compare with, so its x floor column stays blank.
        std::string floorName = c.workload == "W3" ? "" : "raw malloc/free";
        double toMap = RoundRatio(&c, FindCell(c.workload, c.n, "map tracker"));
        double toFloor = floorName.empty() ? 0 : RoundRatio(&c, FindCell(c.workload, c.n, floorName));
        double lo = *std::min_element(c.samples.begin(), c.samples.end());
        double hi = *std::max_element(c.samples.begin(), c.samples.end());
        Row r;
        r.cells[0] = c.workload;
        // For W4, n is the number of threads, not of live blocks.
        r.cells[1] = c.workload == "W4" ? std::to_string(c.n) + " thr" : CountText(c.n);
        r.cells[2] = c.variant;
        // A client's figure is in ms for a whole run and gets two decimals; the others are in ns
        // and get one.
        r.cells[3] = Fixed(med, IsClient(c.workload) ? 2 : 1);
        r.cells[4] = toMap > 0 ? Fixed(toMap, 2) : "";
        r.cells[5] = toFloor > 0 ? Fixed(toFloor, 2) : "";
        // The key uses the plain number, "1000", as ReadCallgrind stores it, not the "1e3" shown
        // in the N column.
        auto it = cg.perOp.find(c.workload + "|" + std::to_string(c.n) + "|" + c.variant);
        r.cells[6] = it != cg.perOp.end() ? Fixed(it->second, 0) : "";
        // Samples of 90, 100 and 110 give 100 * 20 / 100, printed as 20%. A median of zero leaves
        // the cell blank instead of dividing by it.
        r.cells[7] = med > 0 ? Fixed(100 * (hi - lo) / med, 0) + "%" : "";
        rows.push_back(r);
    }
    return RenderMarkdown({"workload", "N", "variant", "ns/op", "x map", "x floor", "Ir/op", "spread"}, rows, 8);
}

// Subtracts the raw figure from each tracker's, leaving what the tracker itself adds. With raw 80,
// map 200 and kavra 140 bytes, the bookkeeping is 120 and 60, and the ratio 0.50.
std::string MemoryTable(const Memory& m)
{
    std::vector<Row> rows;
    rows.push_back({{"W5", "1e6", "raw malloc/free (the blocks)", Fixed(m.raw, 1), "", ""}});
    rows.push_back({{"W5", "1e6", "map tracker bookkeeping", Fixed(m.map - m.raw, 1), "1.00", ""}});
    rows.push_back({{"W5", "1e6", "kavra bookkeeping", Fixed(m.kavra - m.raw, 1),
                     Fixed((m.kavra - m.raw) / (m.map - m.raw), 2), ""}});
    return RenderMarkdown({"workload", "N", "heap bytes per live block", "bytes", "x map"}, rows, 5);
}

namespace {

// What a target measures.
enum class Measure {
    kRatio,        // variant's time / versus's time, same round, at most the limit
    kSelf,         // variant's time at N / its own time at N = versus (a count), at most
    kInstructions, // callgrind instructions per operation, at most
    kDelta,        // variant's time - versus's time in ns, at most
    kThroughput,   // versus's time / variant's time, at least
    kBookkeeping,  // kavra's heap bytes per live record beyond the block's, at most
    kSideBySide,   // a real client's time through kavra / through the map tracker, one process
};

// The strings are borrowed: they are literals, or a cell's own workload name, and must outlive the
// target. limit is an upper bound for every measure except kThroughput, where it is a lower one.
struct Target {
    Measure measure;
    const char* workload;
    long n;
    const char* variant;
    const char* versus; // the baseline: a variant, or for kSelf the N compared with
    double limit;
};

// These names are looked up as text through FindCell and in the callgrind keys, so they must match
// the variants' names letter for letter.
const char kStatus[] = "kavra, status";
const char kPointer[] = "kavra, pointer";
const char kMap[] = "map tracker";
const char kRaw[] = "raw malloc/free";

// The goals, in one place. Real-client rows come from the client list.
const Target kTargets[] = {
    {Measure::kRatio, "W1", 0, kStatus, kMap, 1.00},
    {Measure::kRatio, "W1", 1000, kStatus, kMap, 1.20},
    {Measure::kInstructions, "W1", 1000, kStatus, "", 1300},
    {Measure::kRatio, "W1", 100000, kStatus, kMap, 0.50},
    {Measure::kSelf, "W1", 100000, kStatus, "1000", 1.20},
    {Measure::kRatio, "W1", 1000000, kStatus, kMap, 0.50},
    {Measure::kSelf, "W1", 1000000, kStatus, "1000", 1.20},
    {Measure::kRatio, "W1", 0, kPointer, kMap, 1.00},
    {Measure::kRatio, "W1", 1000, kPointer, kMap, 1.20},
    {Measure::kInstructions, "W1", 1000, kPointer, "", 1300},
    {Measure::kRatio, "W1", 100000, kPointer, kMap, 0.50},
    {Measure::kSelf, "W1", 100000, kPointer, "1000", 1.20},
    {Measure::kRatio, "W1", 1000000, kPointer, kMap, 0.50},
    {Measure::kSelf, "W1", 1000000, kPointer, "1000", 1.20},
    {Measure::kRatio, "W2", 1000000, kPointer, kMap, 0.85},
    {Measure::kDelta, "W3", 100000, "kavra aligned", "kavra plain", 15},
    {Measure::kDelta, "W3", 100000, "kavra staggered", "kavra plain", 15},
    {Measure::kThroughput, "W4", 1, kPointer, kMap, 1.00},
    {Measure::kThroughput, "W4", 2, kPointer, kMap, 2.00},
    {Measure::kThroughput, "W4", 8, kPointer, kMap, 1.50},
    {Measure::kRatio, "W1", 0, "untracked, status", kRaw, 1.20},
    {Measure::kRatio, "W1", 0, "untracked, pointer", kRaw, 1.20},
    {Measure::kBookkeeping, "W5", 1000000, "kavra", "", 100},
    {Measure::kRatio, "W6", static_cast<long>(kLeaks), "kavra", kMap, 0.20},
};
// Covers both client goals that TargetTable adds. ColdTable tests a literal 0.85 of its own and
// repeats it in its heading, so change all three together.
const double kClientLimit = 0.85; // every real client, kavra ÷ the map tracker

// The figure of this run; false when its rows did not run.
bool Measured(const Target& t, const Callgrind& cg, const Memory& mem, const std::vector<Trials>& trials, double* pv)
{
    // Some cases store a value even when they return false, so the caller must go by the result,
    // not by *pv.
    switch (t.measure) {
    case Measure::kSideBySide:
        // Matched by the client's name alone; t.n plays no part.
        for (const Trials& tr : trials)
            if (tr.client == t.workload) {
                *pv = tr.median;
                return true;
            }
        return false;
    case Measure::kRatio:
        *pv = RoundRatio(FindCell(t.workload, t.n, t.variant), FindCell(t.workload, t.n, t.versus));
        // A usable ratio of times is above zero, so zero or less counts as not run.
        return *pv > 0;
    // Both cells are the same variant at two sizes; versus holds the smaller size as text. 52 ns
    // at 100000 against 50 ns at 1000 is 1.04, inside a limit of 1.20.
    case Measure::kSelf:
        *pv = RoundRatio(FindCell(t.workload, t.n, t.variant), FindCell(t.workload, atol(t.versus), t.variant));
        return *pv > 0;
    case Measure::kInstructions: {
        auto it = cg.perOp.find(std::string(t.workload) + "|" + std::to_string(t.n) + "|" + t.variant);
        if (it == cg.perOp.end())
            return false;
        *pv = it->second;
        return true;
    }
    case Measure::kDelta: {
        const Cell* a = FindCell(t.workload, t.n, t.variant);
        const Cell* b = FindCell(t.workload, t.n, t.versus);
        *pv = RoundDelta(a, b);
        // A difference can rightly be zero or negative, so unlike a ratio its value cannot show
        // whether the rows ran. The cells are checked instead.
        return a != nullptr && b != nullptr && !a->samples.empty();
    }
    // The operands are the reverse of kRatio's, so more is better: 80 ns for the map tracker and
    // 40 ns for kavra give 2.00.
    case Measure::kThroughput:
        *pv = RoundRatio(FindCell(t.workload, t.n, t.versus), FindCell(t.workload, t.n, t.variant));
        return *pv > 0;
    case Measure::kBookkeeping:
        *pv = mem.kavra - mem.raw;
        // Tests the total, not the difference, since the difference alone cannot show whether
        // memory was measured.
        return mem.kavra > 0;
    }
    return false;
}

// The sign in each text must agree with the comparison in TargetTable: >= for throughput, <= for
// the rest.
std::string Goal(const Target& t)
{
    switch (t.measure) {
    case Measure::kRatio:
        return "x " + std::string(t.versus) + " <= " + Fixed(t.limit, 2);
    case Measure::kSelf:
        return "x its own N=" + CountText(atol(t.versus)) + " <= " + Fixed(t.limit, 2);
    case Measure::kInstructions:
        return "Ir/op <= " + Fixed(t.limit, 0);
    case Measure::kDelta:
        return "ns over " + std::string(t.versus) + " <= +" + Fixed(t.limit, 0);
    case Measure::kThroughput:
        return "throughput x " + std::string(t.versus) + " >= " + Fixed(t.limit, 2);
    case Measure::kBookkeeping:
        return "bytes per live record <= " + Fixed(t.limit, 0);
    case Measure::kSideBySide:
        return "side by side x " + std::string(t.versus) + " <= " + Fixed(t.limit, 2);
    }
    return "";
}

} // namespace

// nTrials only goes into the heading; the ratios arrive already reduced to a median and quartiles.
std::string TrialTable(const std::vector<Trials>& trials, int nTrials)
{
    std::vector<Row> rows;
    for (const Trials& t : trials)
        rows.push_back({{t.client, Fixed(t.median, 2), Fixed(t.q1, 2) + " - " + Fixed(t.q3, 2), Fixed(t.toHash.median, 2),
                         Fixed(t.toHash.q1, 2) + " - " + Fixed(t.toHash.q3, 2)}});
    return "The real clients warm, side by side: kavra, the map tracker and the hash tracker in turn in one process, " +
           std::to_string(nTrials) +
           " trials each, in a rotated order; the ratio of each trial's times. All three share one heap, so "
           "each one's leftovers slow the others: judge on the cold figures.\n\n" +
           RenderMarkdown({"client", "kavra x map", "middle half", "kavra x hash", "middle half"}, rows, 5);
}

namespace {

std::string WithQuartiles(const Quartiles& q)
{
    return Fixed(q.median, 2) + " (" + Fixed(q.q1, 2) + " - " + Fixed(q.q3, 2) + ")";
}

} // namespace

// Joins the cold figures with the warm ones by client name and judges each client on the cold
// medians alone. The warm column takes no part in the verdict.
std::string ColdTable(const std::vector<ColdClient>& cold, const std::vector<Trials>& trials, int nRounds)
{
    std::vector<Row> rows;
    for (const ColdClient& c : cold) {
        // Stays empty when no trial has this client's name.
        std::string warm;
        for (const Trials& t : trials)
            if (t.client == c.client)
                warm = Fixed(t.median, 2) + " / " + Fixed(t.toHash.median, 2);
        // The goals: at most 0.85x the map tracker and 1.0x the hash tracker, and an overhead
        // over the untracked run no larger than LeakSanitizer's.
        std::string missed;
        // The unrounded median is compared, so 0.854 prints as 0.85 and still counts as missed.
        // Each miss adds a word, so one row can name all three goals.
        if (c.toMap.median > 0.85)
            missed += " map";
        if (c.toHash.median > 1.0)
            missed += " hash";
        // Both sides are overheads over the same untracked baseline; an equal cost meets the goal.
        if (c.kavraOverRaw.median > c.lsanOverRaw.median)
            missed += " LeakSanitizer";
        rows.push_back({{c.client, WithQuartiles(c.toMap), WithQuartiles(c.toHash), warm, WithQuartiles(c.kavraOverRaw),
                         WithQuartiles(c.lsanOverRaw), missed.empty() ? "met" : "MISSED:" + missed}});
    }
    return "The real clients cold, as users run them: every run a fresh process running the client once, " +
           std::to_string(nRounds) +
           " rounds, each running raw malloc/free, the map tracker, the hash tracker (std::unordered_map), kavra "
           "and the untracked client built with -fsanitize=leak once, in a rotated order, on the round's quickest "
           "core. Each figure is the median over the rounds of that round's ratio, with the quartiles in brackets; "
           "warm is the side-by-side median below (x map / x hash). Goals: at most 0.85 x map and 1.00 x hash "
           "cold, and kavra's cost over the untracked run no more than LeakSanitizer's.\n\n" +
           RenderMarkdown({"client", "cold kavra x map", "cold kavra x hash", "warm x map / x hash",
                           "kavra x untracked", "LeakSanitizer x untracked", "goals"},
                          rows, 7);
}

// Puts the fixed goals first, then two for each client cell of the kavra pointer variant. Each
// goes through Measured for its figure and Goal for its text. Goals whose rows did not run are
// still listed, so a partial run shows what it left out.
std::string TargetTable(const Callgrind& cg, const Memory& mem, const std::vector<Trials>& trials)
{
    // A copy, because the client goals are appended to it.
    std::vector<Target> targets(std::begin(kTargets), std::end(kTargets));
    for (const Cell* pc : AllCells())
        if (IsClient(pc->workload) && pc->variant == kPointer) {
            // The name pointer belongs to the cell's string, so the cells must stay in place until
            // the rows are built.
            targets.push_back({Measure::kRatio, pc->workload.c_str(), pc->n, kPointer, kMap, kClientLimit});
            targets.push_back({Measure::kSideBySide, pc->workload.c_str(), pc->n, kPointer, kMap, kClientLimit});
        }
    std::vector<Row> rows;
    for (const Target& t : targets) {
        double v = 0;
        bool bRan = Measured(t, cg, mem, trials, &v);
        // When nothing was measured v is still 0, which would pass any upper bound. The verdict
        // below therefore asks bRan first.
        bool bMet = t.measure == Measure::kThroughput ? v >= t.limit : v <= t.limit;
        // Decimals for display only: none for instructions, one for ns and bytes, two for ratios.
        int nDigits = t.measure == Measure::kInstructions                                  ? 0
                      : t.measure == Measure::kDelta || t.measure == Measure::kBookkeeping ? 1
                                                                                           : 2;
        Row r;
        r.cells[0] = t.workload;
        r.cells[1] = t.measure == Measure::kBookkeeping ? "1e6"
                     : std::string(t.workload) == "W4"  ? std::to_string(t.n) + " thr"
                                                        : CountText(t.n);
        r.cells[2] = t.variant;
        r.cells[3] = Goal(t);
        r.cells[4] = bRan ? Fixed(v, nDigits) : "";
        r.cells[5] = !bRan ? "not run" : bMet ? "met" : "MISSED";
        rows.push_back(r);
    }
    return RenderMarkdown({"workload", "N", "variant", "target", "this run", "verdict"}, rows, 6);
}

// gnuplot picks columns by position, so the order of w1 and w2 must match the heading written
// above each block.
std::string PlotData()
{
    // Three blocks for gnuplot (index 0: W1 status style, index 1: W2, index 2: the real
    // clients as ratios to raw malloc/free); N = 0 is drawn at 1.
    const char* w1[] = {"raw malloc/free", "untracked, status", "map tracker", "kavra, status"};
    const char* w2[] = {"raw malloc/free", "map tracker", "kavra, pointer"};
    std::string out = "# N raw untracked map kavra (W1, ns per pair)\n";
    for (long n : {0L, 1000L, 100000L, 1000000L}) {
        // A size without a kavra result is left out whole, so a shortened run gives fewer points.
        if (FindCell("W1", n, "kavra, status") == nullptr)
            continue;
        out += std::to_string(n == 0 ? 1 : n);
        for (const char* v : w1)
            out += " " + Fixed(MedianOf("W1", n, v), 2);
        out += "\n";
    }
    // The row before already ended its line, so these two newlines make the two blank lines by
    // which gnuplot tells one index from the next.
    out += "\n\n# N raw map kavra (W2, ns per step)\n";
    for (long n : {1000L, 100000L, 1000000L}) {
        if (FindCell("W2", n, "kavra, pointer") == nullptr)
            continue;
        out += std::to_string(n);
        for (const char* v : w2)
            out += " " + Fixed(MedianOf("W2", n, v), 2);
        out += "\n";
    }
    out += "\n\n# client map kavra (time x raw malloc/free)\n";
    for (const Cell* pc : AllCells()) {
        // One cell per client stands for its row; the raw and map cells are then found by the same
        // workload and n.
        if (!IsClient(pc->workload) || pc->variant != kPointer)
            continue;
        const Cell* pRaw = FindCell(pc->workload, pc->n, kRaw);
        // The quotes keep a name with a space, such as Lua objects, in one gnuplot column. Both
        // ratios share the raw cell as divisor, so raw itself would be 1 and gets no column.
        out += "\"" + pc->workload + "\" " + Fixed(RoundRatio(FindCell(pc->workload, pc->n, kMap), pRaw), 3) + " " +
               Fixed(RoundRatio(pc, pRaw), 3) + "\n";
    }
    return out;
}

} // namespace bench
