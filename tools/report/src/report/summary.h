// Groups leaked blocks by allocation site and checks them against a baseline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/baseline.h"
#include "report/parser.h"

namespace kavra::report {

// Zero and negative sizes still count as a leaked block, but as no bytes.
inline std::uint64_t counted_bytes(std::int32_t size) {
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

enum class SiteStatus { New, Known, Exceeded };

struct Site {
    std::string file;
    std::int32_t line = 0;
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::vector<std::size_t> block_indices;  // into the parsed blocks, report order
    SiteStatus status = SiteStatus::New;
    std::optional<std::uint64_t> allowed_blocks;
};

struct Summary {
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::vector<Site> sites;  // most bytes first
    bool has_baseline = false;

    std::size_t new_sites() const;
};

inline bool fails(SiteStatus s) { return s != SiteStatus::Known; }

Summary summarize(const std::vector<Block>& blocks, const Baseline* baseline);

}  // namespace kavra::report
