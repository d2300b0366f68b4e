// SPDX-License-Identifier: MIT
#include "stats.h"

#include <algorithm>
#include <deque>
#include <map>

namespace bench {

namespace {

// Gathers a run's samples in memory and reduces them to medians. CellFor finds or creates a row's
// cell and hands it out for the caller to fill; the remaining functions read. Three globals
// describe the same cells: the deque owns them, the map turns a key into an index, and g_order
// lists their addresses, so a new cell must enter all three.
std::deque<Cell> g_cells;               // in first-use order, the table's order
std::map<std::string, size_t> g_cellOf; // "workload|n|variant"
std::vector<const Cell*> g_order;

std::string KeyOf(const std::string& workload, long n, const std::string& variant)
{
    return workload + "|" + std::to_string(n) + "|" + variant;
}

} // namespace

Cell& CellFor(const std::string& workload, long n, const std::string& variant)
{
    std::string key = KeyOf(workload, n, variant);
    auto it = g_cellOf.find(key);
    if (it != g_cellOf.end())
        return g_cells[it->second];
    // The size before the push is the new cell's index. A deque's push_back leaves element
    // addresses valid, so g_order and references returned earlier survive growth.
    g_cellOf[key] = g_cells.size();
    g_cells.push_back(Cell{workload, n, variant, {}});
    g_order.push_back(&g_cells.back());
    return g_cells.back();
}

const Cell* FindCell(const std::string& workload, long n, const std::string& variant)
{
    auto it = g_cellOf.find(KeyOf(workload, n, variant));
    return it == g_cellOf.end() ? nullptr : &g_cells[it->second];
}

const std::vector<const Cell*>& AllCells() { return g_order; }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // For 1, 2, 4, 9, h is 2 and the result (2 + 4) / 2 = 3.
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double MedianOf(const std::string& workload, long n, const std::string& variant)
{
    const Cell* p = FindCell(workload, n, variant);
    return p == nullptr ? 0 : Median(p->samples);
}

double RoundRatio(const Cell* a, const Cell* b)
{
    if (a == nullptr || b == nullptr || a->samples.empty() || a->samples.size() != b->samples.size())
        return 0;
    std::vector<double> v;
    // A round whose b sample is not positive counts as ratio 0.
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

} // namespace bench
