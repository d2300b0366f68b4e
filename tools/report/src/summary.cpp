#include "summary.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <tuple>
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

std::vector<Site> group(const std::vector<Block>& blocks) {
    std::vector<Site> sites;
    std::unordered_map<SiteKey, std::size_t, SiteKeyHash> index;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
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
    return std::tie(b.bytes, b.blocks, a.file, a.line) < std::tie(a.bytes, a.blocks, b.file, b.line);
}

}  // namespace

std::size_t Summary::new_sites() const {
    return static_cast<std::size_t>(
        std::count_if(sites.begin(), sites.end(), [](const Site& s) { return fails(s.status); }));
}

Summary summarize(const std::vector<Block>& blocks, const Baseline* baseline) {
    Summary summary;
    summary.sites = group(blocks);
    summary.has_baseline = baseline != nullptr;
    for (Site& site : summary.sites) {
        summary.blocks += site.blocks;
        summary.bytes += site.bytes;
        if (baseline) apply_baseline(site, *baseline);
    }
    std::sort(summary.sites.begin(), summary.sites.end(), comes_first);
    return summary;
}

}  // namespace kavra::report
