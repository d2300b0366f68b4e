// SPDX-License-Identifier: MIT
// Groups leaked blocks by allocation site and checks them against a baseline.
#ifndef KAVRA_REPORT_SUMMARY_H
#define KAVRA_REPORT_SUMMARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/baseline.h"
#include "report/parser.h"

namespace KAVRA::REPORT {

// Zero and negative sizes still count as a leaked block, but as no bytes.
inline std::uint64_t CountedBytes(std::int32_t nSize) { return nSize > 0 ? static_cast<std::uint64_t>(nSize) : 0; }

// A tracked call that "succeeds" with a null block (a resize to 0 bytes, a request for a
// negative size) leaves a record at address 0 with no size. It holds no memory.
inline bool IsNullRecord(const Block& b) { return b.nAddress == 0 && b.nSize <= 0 && !b.bNameCut; }

enum class SiteStatus { New, Known, Exceeded };
// "new", "known" or "exceeded", as the JSON and HTML outputs name a status.
const char* SiteStatusName(SiteStatus s);

// One input of the run: a report file, or a process whose report was read.
struct InputInfo {
    std::string strName;
    bool bProcess = false; // a program that was run (or captured), not a file
    bool bEnded = true;    // the process had ended (not at a timeout or an interrupt)
    bool bClean = true;    // the process started and ended by its own exit with status 0
    bool bUnreadable = false; // its report could not be read whole: it has no verdict
    std::string strEnding; // how the process ended, in words
};

// A site's share in one input.
struct SiteInput {
    std::size_t nInput = 0;
    std::uint64_t nBlocks = 0;
    std::uint64_t nBytes = 0;
};

struct Site {
    std::string strFile;
    std::int32_t nLine = 0;
    std::uint64_t nBlocks = 0;
    std::uint64_t nBytes = 0;
    std::vector<std::size_t> anBlockIndices; // into the parsed blocks, report order
    std::vector<SiteInput> aInputs;          // the inputs it leaked in, in input order
    SiteStatus status = SiteStatus::New;
    std::optional<std::uint64_t> nAllowedBlocks;
};

struct Summary {
    std::uint64_t nBlocks = 0;
    std::uint64_t nBytes = 0;
    std::vector<Site> aSites; // most bytes first
    bool bHasBaseline = false;
    // Null records kept apart from the leaks, by file and line; empty when they count.
    std::uint64_t nNullBlocks = 0;
    std::vector<Site> aNullSites;
    // What the blocks' nInput refer to; empty when the blocks come from one unnamed input.
    std::vector<InputInfo> aInputs;

    std::size_t NewSites() const;
};

inline bool Fails(SiteStatus s) { return s != SiteStatus::Known; }

// With bCountNull, null records are leaks like any other.
Summary Summarize(const std::vector<Block>& aBlocks, const CBaseline* pBaseline, bool bCountNull = false);

} // namespace KAVRA::REPORT

#endif
