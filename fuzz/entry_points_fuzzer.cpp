// SPDX-License-Identifier: MIT
// The 20 entry points against their written rules (tests/support/oracle.h), on eight caller
// variables. Each operation is one call with a size from the input, the extremes included;
// "refuse the k-th heap request from now" and a stagger counter at the edge of wrapping are
// interleaved. Requests above 4 KiB, and so every negative plain size, are refused by the
// fake heap as a real heap refuses what it cannot serve. Every call is checked for status,
// result, layout, heap requests and records; at the end the tracked blocks leak, the unload
// must report exactly them and leave nothing of the bookkeeping, and all blocks go back.
//
//   byte 0: 0xF0..0xF7 refuse request 1 + (b & 7) from now; 0xF8..0xFF set the stagger
//           counter to INT32_MAX - (b & 7); otherwise entry point b % 20, name (b / 20) & 3,
//           line (b / 80)
//   byte 1: bits 0-2 variable, bits 3-7 the heap block's offset from a multiple of 32
//   byte 2: bits 6-7 how the size is given: 0 one of the threshold sizes (bits 0-4),
//           1 a signed byte (byte 3), 2 0..4095 (bits 0-3 and byte 3), 3 any (bytes 3-6)
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "support/oracle.h"

using namespace HARDEN;

namespace {

const int kVariables = 8;
const int kScratch = kVariables; // always empty: a free of null

[[noreturn]] void Fail(const std::string& what)
{
    fprintf(stderr, "entry point fuzzer: %s\n", what.c_str());
    abort();
}

void Check(const std::string& err)
{
    if (!err.empty())
        Fail(err);
}

const int32_t kSizes[] = {INT32_MIN,
                          -256,
                          -255,
                          -224,
                          -223,
                          -160,
                          -128,
                          -127,
                          -96,
                          -95,
                          -32,
                          -31,
                          -1,
                          0,
                          1,
                          31,
                          32,
                          33,
                          64,
                          100,
                          INT32_MAX - 31,
                          INT32_MAX - 2180,
                          INT32_MAX};
const char* const kNames[] = {"fuzz.cpp", nullptr, "", "%s%n%x.cpp"};
const int32_t kLines[] = {7, INT32_MIN, INT32_MAX};

int OwnFree(const Block& b) { return b.family == kPlain ? (b.bTracked ? 5 : 4) : (b.bTracked ? 9 : 8); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const long nOthers = FAKE::LiveBlocks() - HARDEN::Bookkeeping(KAVRA::g_memoryDB);
    {
        Oracle o(kVariables + 1, 4096);
        Check(o.Start());
        size_t i = 0;
        while (i < size) {
            uint8_t b0 = data[i++];
            if (b0 >= 0xF0) {
                if (b0 < 0xF8)
                    o.RefuseLater(1 + (b0 & 7));
                else
                    KAVRA::g_staggerCounter = INT32_MAX - (b0 & 7);
                continue;
            }
            if (i + 2 > size)
                break;
            int id = b0 % 20;
            const char* pszFile = kNames[(b0 / 20) & 3];
            int32_t nLine = kLines[b0 / 80];
            uint8_t b1 = data[i++];
            uint8_t b2 = data[i++];
            int iSlot = b1 & 7;
            unsigned offRaw = b1 >> 3;
            int32_t cb = 0;
            switch (b2 >> 6) {
            case 0:
                cb = kSizes[(b2 & 31) % (sizeof(kSizes) / sizeof(kSizes[0]))];
                break;
            case 1:
                cb = i < size ? static_cast<int8_t>(data[i++]) : 0;
                break;
            case 2:
                cb = ((b2 & 15) << 8) | (i < size ? data[i++] : 0);
                break;
            default: {
                uint32_t u = 0;
                for (int j = 0; j < 4 && i < size; ++j)
                    u = (u << 8) | data[i++];
                cb = static_cast<int32_t>(u);
            }
            }
            Block& b = o.Slot(iSlot);
            Style style = Entry(id).style;
            if (style == kFree) {
                // A block the free may not be given stays; the free gets null instead.
                if (b.bLive && b.pv != nullptr && !Accepts(id, b.family, b.bTracked))
                    iSlot = kScratch;
            } else if (b.bLive && (style == kAllocStatus || style == kAllocPointer ||
                                   (b.pv != nullptr && !Accepts(id, b.family, b.bTracked)))) {
                Check(o.Call(OwnFree(b), iSlot, 0, nullptr, 0));
            }
            Check(o.Call(id, iSlot, cb, pszFile, nLine, offRaw));
        }
        Check(o.Unload());
        Check(o.FreeAll());
    }
    if (FAKE::LiveBlocks() != nOthers)
        Fail(std::to_string(FAKE::LiveBlocks() - nOthers) + " heap blocks left at the end");
    return 0;
}
