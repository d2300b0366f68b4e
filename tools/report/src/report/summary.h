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

// A tracked call that "succeeds" with a null block (a resize to 0 bytes, a request for a
// negative size) leaves a record at address 0 with no size. It holds no memory.
inline bool is_null_record(const Block& b) {
    return b.address == 0 && b.size <= 0 && !b.name_cut;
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
    // Null records kept apart from the leaks, by file and line; empty when they count.
    std::uint64_t null_blocks = 0;
    std::vector<Site> null_sites;

    std::size_t new_sites() const;
};

inline bool fails(SiteStatus s) { return s != SiteStatus::Known; }

// With count_null, null records are leaks like any other.
Summary summarize(const std::vector<Block>& blocks, const Baseline* baseline, bool count_null = false);

}  // namespace kavra::report
