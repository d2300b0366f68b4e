#include "report/summary.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace kavra::report {
namespace {

struct SiteKey {
    std::string_view file;
    std::int32_t line;
    bool operator==(const SiteKey& o) const { return line == o.line && file == o.file; }
};

struct SiteKeyHash {
    std::size_t operator()(const SiteKey& k) const {
        return std::hash<std::string_view>()(k.file) * 31u + static_cast<std::size_t>(k.line);
    }
};

// Groups the blocks for which `wanted` holds.
template <typename Pred>
std::vector<Site> group(const std::vector<Block>& blocks, Pred wanted) {
    std::vector<Site> sites;
    std::unordered_map<SiteKey, std::size_t, SiteKeyHash> index;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        if (!wanted(b)) continue;
        auto [it, added] = index.try_emplace(SiteKey{b.file, b.line}, sites.size());
        if (added) {
            sites.emplace_back();
            sites.back().file = b.file;
            sites.back().line = b.line;
        }
        Site& s = sites[it->second];
        s.blocks += 1;
        s.bytes += counted_bytes(b.size);
        s.block_indices.push_back(i);
    }
    return sites;
}

void apply_baseline(Site& site, const Baseline& baseline) {
    const Allowance* allowed = baseline.find(site.file, site.line);
    if (!allowed) return;
    site.allowed_blocks = allowed->max_blocks;
    bool within = !allowed->max_blocks || site.blocks <= *allowed->max_blocks;
    site.status = within ? SiteStatus::Known : SiteStatus::Exceeded;
}

bool comes_first(const Site& a, const Site& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    if (a.blocks != b.blocks) return a.blocks > b.blocks;
    int order = a.file.compare(b.file);
    return order != 0 ? order < 0 : a.line < b.line;
}

// Sorting indices moves far less than sorting the sites themselves.
std::vector<Site> sorted(std::vector<Site> sites) {
    std::vector<std::size_t> order(sites.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return comes_first(sites[a], sites[b]); });
    std::vector<Site> out;
    out.reserve(sites.size());
    for (std::size_t i : order) out.push_back(std::move(sites[i]));
    return out;
}

}  // namespace

std::size_t Summary::new_sites() const {
    return static_cast<std::size_t>(
        std::count_if(sites.begin(), sites.end(), [](const Site& s) { return fails(s.status); }));
}

Summary summarize(const std::vector<Block>& blocks, const Baseline* baseline, bool count_null) {
    Summary summary;
    summary.sites = group(blocks, [&](const Block& b) { return count_null || !is_null_record(b); });
    if (!count_null) {
        summary.null_sites = group(blocks, [](const Block& b) { return is_null_record(b); });
        std::sort(summary.null_sites.begin(), summary.null_sites.end(), [](const Site& a, const Site& b) {
            int order = a.file.compare(b.file);
            return order != 0 ? order < 0 : a.line < b.line;
        });
        for (const Site& s : summary.null_sites) summary.null_blocks += s.blocks;
    }
    summary.has_baseline = baseline != nullptr;
    for (Site& site : summary.sites) {
        summary.blocks += site.blocks;
        summary.bytes += site.bytes;
        if (baseline) apply_baseline(site, *baseline);
    }
    summary.sites = sorted(std::move(summary.sites));
    return summary;
}

}  // namespace kavra::report
