// SPDX-License-Identifier: MIT
// The 20 entry points linked with the fake platform, so the heap can refuse a request and
// every block and record can be seen: result conventions, failure rules, the aligned layout,
// the stagger sequence, the size thresholds, and what the tracked twins record.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "alloc/process_state.h"
#include "kavra.h"
#include "support/db_access.h"
#include "support/fake_platform.h"
#include "support/request_sizes.h"

using namespace KAVRA;

namespace {

const bool k64 = sizeof(void*) == 8;

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FAKE::RefuseRequest(0);
        m_nRecordsAtStart = RecordCount(g_memoryDB);
    }
    void TearDown() override
    {
        FAKE::RefuseRequest(0);
        FAKE::RefuseAll(false);
        FAKE::SetReleaseHook(nullptr);
        EXPECT_EQ(FAKE::LockDepth(), 0);
        EXPECT_EQ(CheckText(g_memoryDB), "ok");
    }
    static const MemoryRecord* Record(void* pv) { return CMemoryDBAccess::Lookup(g_memoryDB, pv); }
    long Records() const { return RecordCount(g_memoryDB) - m_nRecordsAtStart; }
    // Heap blocks but the database's slabs, which come and go with the records, and a name
    // copy kept for reuse.
    static long Live()
    {
        return FAKE::LiveBlocks() - CMemoryDBAccess::Slabs(g_memoryDB, true) -
               CMemoryDBAccess::Names(g_memoryDB, true) - CMemoryDBAccess::Slabs(g_memoryDB);
    }
    long m_nRecordsAtStart = 0;
};

void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A50));

// ---- plain blocks ----

TEST_F(EntryPointTest, PlainAllocationResults)
{
    struct Case {
        int32_t cb;
        bool bRefuse;
        HRESULT hr;
        bool bNull;
    };
    const Case kCases[] = {
        {24, false, S_OK, false},       {1, true, E_OUTOFMEMORY, true}, {-5, false, S_OK, true},
        {INT32_MIN, false, S_OK, true}, {0, true, S_OK, true},          {-1, true, S_OK, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.cb);
        FAKE::RefuseAll(c.bRefuse);
        void* pv = kSentinel;
        EXPECT_EQ(_kavra00(&pv, c.cb), c.hr);
        EXPECT_EQ(pv == nullptr, c.bNull);
        void* pvP = _kavra14(c.cb);
        EXPECT_EQ(pvP == nullptr, c.bNull || c.bRefuse);
        _kavra04(pvP);
        FAKE::RefuseAll(false);
        _kavra04(pv);
    }
    void* pv = kSentinel;
    EXPECT_EQ(_kavra00(&pv, 0), S_OK); // whatever the heap gives for zero bytes
    _kavra04(pv);
    long n = FAKE::Requests();
    _kavra04(nullptr);
    EXPECT_EQ(FAKE::Requests(), n);
}

TEST_F(EntryPointTest, PlainResize)
{
    long nLive = Live();
    void* pv = nullptr;
    ASSERT_EQ(_kavra02(&pv, 16), S_OK); // a null block: an allocation
    ASSERT_NE(pv, nullptr);
    memcpy(pv, "0123456789abcdef", 16);

    void* pvOld = pv;
    FAKE::RefuseRequest(1);
    EXPECT_EQ(_kavra02(&pv, 4096), E_OUTOFMEMORY);
    EXPECT_EQ(pv, pvOld);
    EXPECT_EQ(memcmp(pv, "0123456789abcdef", 16), 0);

    // A negative size is refused without asking the heap; the caller keeps the block.
    long nRequests = FAKE::Requests();
    EXPECT_EQ(_kavra02(&pv, -1), E_OUTOFMEMORY);
    EXPECT_EQ(_kavra02(&pv, INT32_MIN), E_OUTOFMEMORY);
    EXPECT_EQ(FAKE::Requests(), nRequests);
    EXPECT_EQ(pv, pvOld);

    ASSERT_EQ(_kavra02(&pv, 100000), S_OK);
    EXPECT_EQ(memcmp(pv, "0123456789abcdef", 16), 0);
    EXPECT_EQ(_kavra02(&pv, 0), S_OK); // the heap's answer for zero bytes is stored as it is
    _kavra04(pv);
    EXPECT_EQ(Live(), nLive);

    void* pvNull = nullptr;
    EXPECT_EQ(_kavra02(&pvNull, -5), S_OK);
    EXPECT_EQ(pvNull, nullptr);
    FAKE::RefuseAll(true);
    EXPECT_EQ(_kavra02(&pvNull, 8), E_OUTOFMEMORY);
    FAKE::RefuseAll(false);

    void* pvP = _kavra16(nullptr, 32);
    ASSERT_NE(pvP, nullptr);
    FAKE::RefuseRequest(1);
    EXPECT_EQ(_kavra16(pvP, 64), nullptr); // the old block stays valid
    pvP = _kavra16(pvP, 64);
    ASSERT_NE(pvP, nullptr);
    EXPECT_EQ(_kavra16(pvP, -1), nullptr); // passed through: the heap refuses, the block stays
    _kavra04(pvP);
    EXPECT_EQ(Live(), nLive);
}

// ---- aligned and staggered blocks ----

TEST_F(EntryPointTest, AlignedRequestSizesAndThresholds)
{
    // Served while the stored word fits inside the heap block: on 32-bit down to -127
    // (aligned) and -255 (staggered); with an 8-byte word and bias 39 down to -95 and -223.
    for (const RequestSize& c : kRequestSizes) {
        SCOPED_TRACE("aligned " + std::to_string(c.cb));
        const int32_t n = c.Request(false);
        for (int style = 0; style < 2; ++style) {
            long nRequests = FAKE::Requests();
            void* pv = kSentinel;
            HRESULT hr = S_OK;
            if (style == 0)
                hr = _kavra06(&pv, c.cb);
            else
                pv = _kavra18(c.cb);
            if (n == 0) {
                EXPECT_EQ(FAKE::Requests(), nRequests);
                EXPECT_EQ(style == 0 ? hr : S_OK, style == 0 ? E_OUTOFMEMORY : S_OK);
                EXPECT_EQ(pv, style == 0 ? kSentinel : nullptr);
                continue;
            }
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(FAKE::LastRequestSize(), static_cast<size_t>(n));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 32, 0u);
            _kavra08(pv);
        }
    }
    for (const RequestSize& c : kRequestSizes) {
        SCOPED_TRACE("staggered " + std::to_string(c.cb));
        const int32_t n = c.Request(true);
        int32_t k = g_staggerCounter;
        long nRequests = FAKE::Requests();
        void* pv = kSentinel;
        HRESULT hr = _kavra10(&pv, c.cb);
        EXPECT_EQ(g_staggerCounter, k + 1); // advanced even when refused
        if (n == 0) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(FAKE::Requests(), nRequests);
            EXPECT_EQ(pv, kSentinel);
            continue;
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(FAKE::LastRequestSize(), static_cast<size_t>(n));
        _kavra12(pv);
    }
}

// A heap block at a chosen address shows where A lands and where the stored word goes.
alignas(64) unsigned char g_abArena[8192];

TEST_F(EntryPointTest, AlignedLayoutFromAKnownHeapAddress)
{
    struct Case {
        size_t offRaw; // from a multiple of 64
        size_t offA32; // A - raw on 32-bit (bias 35)
        size_t offA64; // A - raw on 64-bit (bias 39)
    };
    const Case kCases[] = {{64, 32, 32}, {60, 4, 36}, {56, 8, 8}, {48, 16, 16}, {40, 24, 24}, {33, 31, 31}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offRaw);
        memset(g_abArena, 0xEE, sizeof(g_abArena));
        unsigned char* pRaw = g_abArena + c.offRaw;
        FAKE::ServeNext(pRaw);
        void* pv = nullptr;
        ASSERT_EQ(_kavra06(&pv, 100), S_OK);
        size_t off = static_cast<unsigned char*>(pv) - pRaw;
        EXPECT_EQ(off, k64 ? c.offA64 : c.offA32);
        void* pvStored = nullptr;
        memcpy(&pvStored, static_cast<unsigned char*>(pv) - sizeof(void*), sizeof(void*));
        EXPECT_EQ(pvStored, pRaw);
        // The stored word is the only thing written.
        for (size_t i = 0; i < 260 + 64; ++i) {
            bool bWord = pRaw + i >= static_cast<unsigned char*>(pv) - sizeof(void*) &&
                         pRaw + i < static_cast<unsigned char*>(pv);
            if (!bWord) {
                ASSERT_EQ(g_abArena[c.offRaw + i], 0xEE) << i;
            }
        }
        _kavra08(pv);
    }
}

TEST_F(EntryPointTest, StaggerSequenceAndCounterAdvanceOnFailure)
{
    // From a raw address that is a multiple of 32, A - raw is exactly 32 + s.
    std::vector<size_t> offsets;
    int32_t k0 = g_staggerCounter;
    for (int i = 0; i < 17; ++i) {
        memset(g_abArena, 0, sizeof(g_abArena));
        FAKE::ServeNext(g_abArena);
        void* pv = kSentinel;
        ASSERT_EQ(_kavra10(&pv, 64), S_OK);
        offsets.push_back(static_cast<unsigned char*>(pv) - g_abArena - 32);
        _kavra08(pv);
    }
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(offsets[i], 128u * ((static_cast<uint32_t>(k0) + 1 + i) % 16)) << i;
    EXPECT_EQ(offsets[16], offsets[0]);

    FAKE::RefuseRequest(1);
    void* pv = kSentinel;
    EXPECT_EQ(_kavra10(&pv, 64), E_OUTOFMEMORY);
    EXPECT_EQ(pv, kSentinel);
    FAKE::ServeNext(g_abArena);
    ASSERT_EQ(_kavra10(&pv, 64), S_OK);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char*>(pv) - g_abArena - 32), (offsets[16] + 256) % 2048);
    _kavra08(pv);

    // The counter wraps silently and only its low four bits count.
    g_staggerCounter = INT32_MAX;
    FAKE::ServeNext(g_abArena);
    ASSERT_EQ(_kavra10(&pv, 64), S_OK);
    EXPECT_EQ(static_cast<unsigned char*>(pv) - g_abArena, 32);
    _kavra08(pv);
}

TEST_F(EntryPointTest, AlignedFreeIgnoresNullBlockAndNullWord)
{
    long nRequests = FAKE::Requests();
    long nLive = Live();
    _kavra08(nullptr);
    _kavra12(nullptr);
    memset(g_abArena, 0, 64);
    _kavra08(g_abArena + 32); // the stored word is null
    EXPECT_EQ(FAKE::Requests(), nRequests);
    EXPECT_EQ(Live(), nLive);
}

TEST_F(EntryPointTest, AlignedRefusedByTheHeapLeavesTheVariable)
{
    FAKE::RefuseAll(true);
    void* pv = kSentinel;
    EXPECT_EQ(_kavra06(&pv, 10), E_OUTOFMEMORY);
    EXPECT_EQ(_kavra10(&pv, 10), E_OUTOFMEMORY);
    EXPECT_EQ(_kavra07(&pv, 10, "f", 1), E_OUTOFMEMORY);
    EXPECT_EQ(_kavra11(&pv, 10, "f", 1), E_OUTOFMEMORY);
    EXPECT_EQ(pv, kSentinel);
    EXPECT_EQ(_kavra18(0), nullptr);
    EXPECT_EQ(_kavra19(0, "f", 1), nullptr);
    FAKE::RefuseAll(false);
    EXPECT_EQ(Records(), 0);
}

// ---- tracked twins ----

TEST_F(EntryPointTest, TrackedPlainAllocateAndFree)
{
    long nLive = Live();
    void* pv = nullptr;
    ASSERT_EQ(_kavra01(&pv, 24, "a.cpp", 10), S_OK);
    const MemoryRecord* p = Record(pv);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cbBlock, 24);
    EXPECT_STREQ(p->pszFile, "a.cpp");
    EXPECT_EQ(p->nLine, 10);
    _kavra05(pv);
    EXPECT_EQ(Records(), 0);

    void* pvP = _kavra15(40, nullptr, 11);
    ASSERT_NE(pvP, nullptr);
    EXPECT_EQ(Record(pvP)->pszFile, nullptr);
    EXPECT_EQ(Record(pvP)->cbBlock, 40);
    _kavra05(pvP);
    EXPECT_EQ(Live(), nLive);

    FAKE::RefuseRequest(1);
    pv = kSentinel;
    EXPECT_EQ(_kavra01(&pv, 8, "a.cpp", 12), E_OUTOFMEMORY);
    EXPECT_EQ(pv, nullptr);
    FAKE::RefuseRequest(1);
    EXPECT_EQ(_kavra15(8, "a.cpp", 13), nullptr);
    EXPECT_EQ(Records(), 0);

    long nRequests = FAKE::Requests();
    _kavra05(nullptr);
    _kavra09(nullptr);
    _kavra13(nullptr);
    EXPECT_EQ(FAKE::Requests(), nRequests);
}

TEST_F(EntryPointTest, TrackedZeroOrNegativeSizeRecordsTheNullAddress)
{
    EXPECT_EQ(_kavra15(-1, "neg.cpp", 5), nullptr);
    const MemoryRecord* p = Record(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cbBlock, -1);
    // A plain tracked resize of a null block removes that record and records the new block.
    void* pv = nullptr;
    ASSERT_EQ(_kavra03(&pv, 16, "r.cpp", 6), S_OK);
    EXPECT_EQ(Record(nullptr), nullptr);
    ASSERT_NE(Record(pv), nullptr);
    EXPECT_EQ(Records(), 1);
    _kavra05(pv);
    EXPECT_EQ(Records(), 0);
}

TEST_F(EntryPointTest, TrackedResize)
{
    void* pv = nullptr;
    ASSERT_EQ(_kavra01(&pv, 16, "a.cpp", 1), S_OK);
    void* pvBlocker = _kavra14(16); // keeps the block from growing in place
    void* pvOld = pv;
    ASSERT_EQ(_kavra03(&pv, 1 << 20, "b.cpp", 2), S_OK);
    ASSERT_NE(pv, pvOld);
    EXPECT_EQ(Record(pvOld), nullptr);
    ASSERT_NE(Record(pv), nullptr);
    EXPECT_EQ(Record(pv)->cbBlock, 1 << 20);
    EXPECT_STREQ(Record(pv)->pszFile, "b.cpp");
    EXPECT_EQ(Records(), 1);

    // Refused by the heap, and refused for a negative size: block, variable and record stay.
    pvOld = pv;
    FAKE::RefuseRequest(1);
    EXPECT_EQ(_kavra03(&pv, 1 << 21, "c.cpp", 3), E_OUTOFMEMORY);
    EXPECT_EQ(_kavra03(&pv, -1, "c.cpp", 3), E_OUTOFMEMORY);
    EXPECT_EQ(pv, pvOld);
    FAKE::RefuseRequest(1);
    EXPECT_EQ(_kavra17(pv, 1 << 21, "d.cpp", 4), nullptr);
    EXPECT_EQ(_kavra17(pv, INT32_MIN, "d.cpp", 4), nullptr);
    EXPECT_STREQ(Record(pv)->pszFile, "b.cpp");
    EXPECT_EQ(Record(pv)->cbBlock, 1 << 20);

    // The same address still gets the new size, file and line.
    void* pvSame = _kavra17(pv, 1 << 20, "e.cpp", 5);
    ASSERT_NE(pvSame, nullptr);
    EXPECT_STREQ(Record(pvSame)->pszFile, "e.cpp");
    EXPECT_EQ(Record(pvSame)->nLine, 5);

    // To zero bytes: the heap's answer (null here) is what gets recorded.
    pv = pvSame;
    ASSERT_EQ(_kavra03(&pv, 0, "z.cpp", 6), S_OK);
    if (pv == nullptr) {
        ASSERT_NE(Record(nullptr), nullptr);
        EXPECT_EQ(Record(nullptr)->cbBlock, 0);
    }
    _kavra05(pv);
    if (pv == nullptr)
        g_memoryDB.RemoveRecord(nullptr);
    _kavra04(pvBlocker);
    EXPECT_EQ(Records(), 0);
}

TEST_F(EntryPointTest, TrackedAlignedRecordsTheHeapBlock)
{
    struct Case {
        bool bStaggered;
        int32_t cb;
        int32_t n;
    };
    const Case kCases[] = {{false, 100, 260}, {false, 0, 132}, {true, 100, 2308}, {true, 33, 2244}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.bStaggered) + " " + std::to_string(c.cb));
        memset(g_abArena, 0, sizeof(g_abArena));
        FAKE::ServeNext(g_abArena);
        void* pv = nullptr;
        ASSERT_EQ(c.bStaggered ? _kavra11(&pv, c.cb, "al.cpp", 7) : _kavra07(&pv, c.cb, "al.cpp", 7), S_OK);
        const MemoryRecord* p = Record(g_abArena);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->cbBlock, c.n);
        EXPECT_EQ(Record(pv), nullptr);
        EXPECT_EQ(Records(), 1);
        if (c.bStaggered)
            _kavra13(pv);
        else
            _kavra09(pv);
        EXPECT_EQ(Records(), 0);
    }
    void* pv = _kavra19(10, "p.cpp", 8);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(Records(), 1);
    _kavra09(pv);
    EXPECT_EQ(Records(), 0);

    // A tracked free of a block whose stored word is null removes the null address's record.
    ASSERT_EQ(g_memoryDB.AddRecord(nullptr, 0, "n", 1), S_OK);
    memset(g_abArena, 0, 64);
    _kavra09(g_abArena + 32);
    EXPECT_EQ(Record(nullptr), nullptr);
}

TEST_F(EntryPointTest, UntrackedBlockThroughTrackedFreeAndTheReverse)
{
    long nLive = Live();
    void* pv = _kavra14(8);
    _kavra05(pv); // harmless: nothing recorded
    void* pvA = _kavra18(8);
    _kavra09(pvA);
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(Live(), nLive);

    // The caller error: a tracked block freed untracked; the same address tracked again keeps
    // the first record.
    FAKE::ServeNext(g_abArena);
    ASSERT_EQ(_kavra01(&pv, 8, "first.cpp", 1), S_OK);
    _kavra04(pv);
    FAKE::ServeNext(g_abArena);
    ASSERT_EQ(_kavra01(&pv, 16, "second.cpp", 2), S_OK);
    EXPECT_EQ(pv, static_cast<void*>(g_abArena));
    EXPECT_STREQ(Record(pv)->pszFile, "first.cpp");
    EXPECT_EQ(Record(pv)->cbBlock, 8);
    _kavra05(pv);
}

TEST_F(EntryPointTest, RecordsLeaveBeforeTheHeapGetsTheBlockBack)
{
    // At the moment a tracked block returns to the heap, either its record is already gone
    // (frees) or the database's lock is held (resize), so no other thread can record the
    // address in between.
    std::vector<std::string> seen;
    void* pvWatch = nullptr; // only the tracked block itself, not the records freed meanwhile
    FAKE::SetReleaseHook([&](void* pvBack) {
        if (pvBack == nullptr || pvBack != pvWatch)
            return;
        seen.push_back(Record(pvBack) == nullptr ? "gone" : FAKE::LockDepth() > 0 ? "locked" : "exposed");
    });
    void* pv = _kavra15(8, "a", 1);
    pvWatch = pv;
    _kavra05(pv);
    pv = _kavra19(8, "a", 1);
    memcpy(&pvWatch, static_cast<char*>(pv) - sizeof(void*), sizeof(void*));
    _kavra09(pv);
    pv = _kavra15(8, "a", 1);
    pvWatch = pv;
    pv = _kavra17(pv, 1000, "a", 1);
    FAKE::SetReleaseHook(nullptr);
    _kavra05(pv);
    std::vector<std::string> expected = {"gone", "gone", "locked"};
    EXPECT_EQ(seen, expected);
}

TEST_F(EntryPointTest, BookkeepingRefusedStillServesTheBlock)
{
    // The block is the caller's even when its record cannot be made. A name given for the
    // first time needs a copy, so the request after the block's is bookkeeping (the copy, or
    // a slab or a node before it).
    FAKE::RefuseRequest(2);
    void* pv = _kavra15(8, "refused-plain.cpp", 1);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(Record(pv), nullptr);
    _kavra05(pv);
    void* pvA = nullptr;
    FAKE::RefuseRequest(2);
    ASSERT_EQ(_kavra07(&pvA, 8, "refused-aligned.cpp", 1), S_OK);
    _kavra09(pvA);
    EXPECT_EQ(Records(), 0);
}

} // namespace
