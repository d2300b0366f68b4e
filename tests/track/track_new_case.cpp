// SPDX-License-Identifier: MIT
// new and new[] at their lines (kavra/track_new.h, included after everything else), beside
// the global routing of kavra.hpp; delete works on blocks of either. Part of the C++17 and
// C++20 case programs.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kavra.hpp"
#include "track_expect.h"

// Before the include below: it declares operator new, which the macro would rewrite.
KAVRA_TRACK_GLOBAL_NEW();

#include "kavra/track_new.h"

namespace {

struct alignas(32) Line32 {
    unsigned char ab[32];
};

struct Throws {
    Throws() { throw 1; }
};

} // namespace

void RowNewAtItsLine()
{
    int* pn = new int(5); ExpectTrackedLeak(pn, sizeof(int), __FILE__, __LINE__);
    char* pch = new char[40]; ExpectTrackedLeak(pch, 40, __FILE__, __LINE__);
    pch[39] = 'z';
    // An over-aligned type takes the aligned family: reported under its heap block, padded.
    Line32* pl = new Line32(); const int nLine = __LINE__;
#ifndef KAVRA_NO_TRACKING
    void* pvHeap = nullptr;
    memcpy(&pvHeap, reinterpret_cast<char*>(pl) - sizeof(void*), sizeof(pvHeap));
    ExpectLeak(pvHeap, 32 + 132, __FILE__, nLine);
#endif
    (void)pl, (void)nLine;
    // Freed, whichever new made them.
    delete new std::string(100, 'n');
    delete[] new double[30];
    delete new Line32();
    std::unique_ptr<std::vector<int>> pv = std::make_unique<std::vector<int>>(1000, 1);
    delete pv.release();
    int nThrown = 0;
    try {
        (void)new Throws();
    } catch (int) {
        ++nThrown;
    }
    Log("constructor threw", nThrown);
}
