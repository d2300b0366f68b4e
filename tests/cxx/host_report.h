// SPDX-License-Identifier: MIT
// What the C++ hosts expect the leak report to be. A host notes every tracked block it is
// handed (address, requested bytes, family, and the line it knows the block must be reported
// under), forgets the ones it frees, and at the end writes the report of what is left, one
// frame per sink call, in the format the e2e tests read.
#ifndef KAVRA_CXX_HOST_REPORT_H
#define KAVRA_CXX_HOST_REPORT_H

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kavra.hpp"
#include "support/expected_report.h"

namespace host {

struct Block {
    const void* pv;   // what the caller was handed
    size_t cb;        // what the caller asked for
    bool bAligned;    // from the aligned family: reported under its heap block, padded
    size_t nWide;     // an alignment beyond the aligned family's, aligned inside a plain block; else 0
    std::string file; // the name the report must show
    int32_t nLine;
};

// The live blocks, in a plain array of the standard allocator: a host that tracks global new
// keeps this list out of the tracked heap by reserving it before anything else is noted.
inline std::vector<Block>& Live()
{
    static std::vector<Block> s_live;
    return s_live;
}

inline void Note(const void* pv, size_t cb, bool bAligned, const char* pszFile, int32_t nLine)
{
    Live().push_back({pv, cb, bAligned, 0, pszFile, nLine});
}

// A block of a resource asked for nAlign: the family follows from the alignment alone.
inline void NoteAligned(const void* pv, size_t cb, size_t nAlign, const char* pszFile, int32_t nLine)
{
    bool bWide = nAlign > kavra::max_alignment;
    Live().push_back({pv, cb, !bWide && nAlign > kavra::heap_alignment, bWide ? nAlign : 0, pszFile, nLine});
}

// False when the block was never noted, so a host cannot lose track of a free unnoticed.
inline bool Forget(const void* pv)
{
    std::vector<Block>& live = Live();
    for (size_t i = 0; i < live.size(); ++i) {
        if (live[i].pv == pv) {
            live.erase(live.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    }
    fprintf(stdout, "host: freed a block that was never noted\n");
    std::abort();
}

inline bool Fail(const char* psz)
{
    fprintf(stdout, "host: %s\n", psz);
    return false;
}

// The heap block below an aligned address, where the aligned family keeps it.
inline const unsigned char* RawOf(const void* pvA)
{
    const unsigned char* pRaw = nullptr;
    memcpy(&pRaw, static_cast<const char*>(pvA) - sizeof(void*), sizeof(void*));
    return pRaw;
}

// The report of every block still noted: highest address first; a zero-byte request was
// made as one byte; an aligned block shows its heap block of the rounded size plus 132; one
// aligned beyond that shows the plain block it was aligned in.
inline bool WriteExpected(const char* pszPath)
{
    struct Row {
        const unsigned char* pb;
        int32_t cb;
        const Block* pBlock;
    };
    std::vector<Row> rows;
    for (const Block& b : Live()) {
        int32_t cb = b.cb == 0 ? 1 : static_cast<int32_t>(b.cb);
        if (b.nWide != 0)
            rows.push_back({RawOf(b.pv), static_cast<int32_t>(b.cb + b.nWide + sizeof(void*)), &b});
        else if (b.bAligned)
            rows.push_back({RawOf(b.pv), ((cb + 31) & ~31) + 132, &b});
        else
            rows.push_back({static_cast<const unsigned char*>(b.pv), cb, &b});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return reinterpret_cast<uintptr_t>(a.pb) > reinterpret_cast<uintptr_t>(b.pb);
    });
    std::vector<std::string> frames;
    for (const Row& r : rows) {
        frames.push_back(ReportHeader(r.pBlock->file, r.pBlock->nLine, reinterpret_cast<uintptr_t>(r.pb), r.cb));
        AppendReportRows(&frames, r.pb, r.cb);
    }
    return WriteReportFrames(pszPath, frames) || Fail("cannot write the expected report");
}

} // namespace host

#endif
