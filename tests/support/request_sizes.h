// SPDX-License-Identifier: MIT
// Sizes at and around every threshold and at both extremes, each with the heap request of an
// aligned and of a staggered block, written out from the rules for the tests that check what
// the heap is asked for.
#ifndef KAVRA_SUPPORT_REQUEST_SIZES_H
#define KAVRA_SUPPORT_REQUEST_SIZES_H

#include <limits.h>
#include <stdint.h>

// n is the aligned (132 + R) or staggered (2180 + R) heap request with R = (cb + 31) & ~31 in
// 32-bit two's complement; 0 where the request is refused before the heap: n negative, or
// below 1920 * staggered + 31 + word + 1, so that the stored word would not fit the block.
struct RequestSize {
    int32_t cb;
    int32_t nAligned32, nAligned64;
    int32_t nStaggered32, nStaggered64;

    // The request on this target; 0 when the heap is never asked.
    int32_t Request(bool bStaggered) const
    {
        const bool k64 = sizeof(void*) == 8;
        return bStaggered ? (k64 ? nStaggered64 : nStaggered32) : (k64 ? nAligned64 : nAligned32);
    }
};

// clang-format off
const RequestSize kRequestSizes[] = {
    //  cb           aligned 32/64  staggered 32/64
    {INT32_MIN,        0,   0,      0,    0},
    {-256,             0,   0,      0,    0},
    {-255,             0,   0,   1956,    0},
    {-224,             0,   0,   1956,    0},
    {-223,             0,   0,   1988, 1988},
    {-160,             0,   0,   2020, 2020},
    {-159,             0,   0,   2052, 2052},
    {-128,             0,   0,   2052, 2052},
    {-127,            36,   0,   2084, 2084},
    {-96,             36,   0,   2084, 2084},
    {-95,             68,  68,   2116, 2116},
    {-32,            100, 100,   2148, 2148},
    {-31,            132, 132,   2180, 2180},
    {-1,             132, 132,   2180, 2180},
    {0,              132, 132,   2180, 2180},
    {1,              164, 164,   2212, 2212},
    {31,             164, 164,   2212, 2212},
    {32,             164, 164,   2212, 2212},
    {33,             196, 196,   2244, 2244},
    {100,            260, 260,   2308, 2308},
    {INT32_MAX - 31,   0,   0,      0,    0},
    {INT32_MAX,        0,   0,      0,    0},
};
// clang-format on

#endif
