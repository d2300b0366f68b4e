// SPDX-License-Identifier: MIT
// Hostile inputs at every allocating, resizing and freeing entry point: sizes at and around
// every threshold and at both extremes, each with the heap serving and refusing; file names
// and line numbers no caller should pass, followed to the report; frees of nothing and of
// blocks that are not theirs. Every expectation is written out from the rules.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "support/oracle.h"
#include "support/request_sizes.h"

using namespace HARDEN;
using namespace KAVRA;

namespace {

// Heap blocks handed out through ServeNext: known addresses, no real gigabytes.
alignas(64) unsigned char g_abArena[1 << 18];

// The heap request of a plain block: the size as a size_t.
size_t Request(int32_t cb) { return static_cast<size_t>(static_cast<int64_t>(cb)); }

std::string Case(int id, int32_t cb, bool bServe)
{
    return Name(id) + " cb " + std::to_string(cb) + (bServe ? ", heap serves" : ", heap refuses");
}

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FAKE::RefuseRequest(0);
        ASSERT_EQ(RecordCount(g_memoryDB), 0);
        m_nLive = Live();
    }
    void TearDown() override
    {
        FAKE::RefuseRequest(0);
        FAKE::ServeNext(nullptr);
        EXPECT_EQ(CompareWith(g_memoryDB, {}), "");
        EXPECT_EQ(FAKE::LockDepth(), 0);
        EXPECT_EQ(Live(), m_nLive);
        DrainProcessDatabase();
    }
    // Heap blocks other than the database's own.
    static long Live() { return FAKE::LiveBlocks() - Bookkeeping(g_memoryDB); }
    long m_nLive = 0;
};

TEST_F(HostileInputTest, PlainAllocationAtEverySize)
{
    const int kIds[] = {0, 1, 14, 15};
    for (const RequestSize& c : kRequestSizes) {
        for (int id : kIds) {
            for (bool bServe : {true, false}) {
                SCOPED_TRACE(Case(id, c.cb, bServe));
                bool bTracked = id == 1 || id == 15;
                if (bServe)
                    FAKE::ServeNext(g_abArena);
                else
                    FAKE::RefuseRequest(1);
                long n0 = FAKE::Requests();
                void* pv = Untouched();
                HRESULT hr = S_OK;
                if (id < 2)
                    hr = CallStatus(id, &pv, c.cb, "hostile.cpp", 7);
                else
                    pv = CallPointer(id, nullptr, c.cb, "hostile.cpp", 7);
                FAKE::ServeNext(nullptr);
                ASSERT_GE(FAKE::Requests() - n0, 1);
                if (!bTracked) {
                    EXPECT_EQ(FAKE::Requests() - n0, 1);
                    EXPECT_EQ(FAKE::LastRequestSize(), Request(c.cb));
                }
                bool bFail = !bServe && c.cb > 0;
                if (id < 2) {
                    EXPECT_EQ(hr, bFail ? E_OUTOFMEMORY : S_OK);
                }
                EXPECT_EQ(pv, bServe ? static_cast<void*>(g_abArena) : nullptr);
                Model expected;
                if (bTracked && !bFail)
                    expected.emplace(reinterpret_cast<uintptr_t>(pv), MakeRec(c.cb, "hostile.cpp", 7));
                EXPECT_EQ(CompareWith(g_memoryDB, expected), "");
                if (bTracked)
                    _kavra05(pv);
                else
                    _kavra04(pv);
                if (pv == nullptr && !expected.empty()) {
                    ASSERT_EQ(g_memoryDB.RemoveRecord(nullptr), S_OK); // a null block's record stays
                }
                ASSERT_EQ(RecordCount(g_memoryDB), 0);
            }
        }
    }
}

// The oracle holds the resize rules; this walks them through every size, on a null and a
// live block, with the heap serving and refusing.
TEST_F(HostileInputTest, PlainResizeAtEverySize)
{
    const int kIds[] = {2, 3, 16, 17};
    for (const RequestSize& c : kRequestSizes) {
        for (int id : kIds) {
            for (bool bNullBlock : {true, false}) {
                for (bool bServe : {true, false}) {
                    // A live block is resized by the real heap: only sizes it can hold are served.
                    if (bServe && !bNullBlock && (c.cb < 0 || c.cb > 64))
                        continue;
                    SCOPED_TRACE(Case(id, c.cb, bServe) + (bNullBlock ? ", null block" : ", live block"));
                    bool bTracked = id == 3 || id == 17;
                    // No request bound: what the heap does is set here, one request at a time.
                    Oracle o(1, SIZE_MAX);
                    ASSERT_EQ(o.Start(), "");
                    if (!bNullBlock) {
                        ASSERT_EQ(o.Call(bTracked ? 1 : 0, 0, 16, "old.cpp", 1), "");
                    }
                    if (!bServe)
                        o.RefuseLater(1);
                    else if (bNullBlock)
                        FAKE::ServeNext(g_abArena);
                    EXPECT_EQ(o.Call(id, 0, c.cb, "new.cpp", 9), "");
                    FAKE::ServeNext(nullptr);
                    FAKE::RefuseRequest(0); // a call that never asked the heap leaves it planned
                    EXPECT_EQ(o.FreeAll(), "");
                    g_memoryDB.RemoveRecord(nullptr); // a null result's record: no free takes it
                    ASSERT_EQ(RecordCount(g_memoryDB), 0);
                }
            }
        }
    }
}

TEST_F(HostileInputTest, AlignedAllocationAtEverySize)
{
    const int kIds[] = {6, 7, 10, 11, 18, 19};
    int iCase = 0;
    for (const RequestSize& c : kRequestSizes) {
        for (int id : kIds) {
            for (bool bServe : {true, false}) {
                SCOPED_TRACE(Case(id, c.cb, bServe));
                bool bStaggered = id == 10 || id == 11;
                bool bTracked = id == 7 || id == 11 || id == 19;
                bool bPointer = id >= 18;
                int32_t n = c.Request(bStaggered);
                if (n == 0 && bServe)
                    continue; // the heap is never asked
                memset(g_abArena, 0xEE, 4096);
                unsigned char* pbRaw = g_abArena + (++iCase % 32);
                if (bServe)
                    FAKE::ServeNext(pbRaw);
                else
                    FAKE::RefuseRequest(1);
                long n0 = FAKE::Requests();
                int32_t k0 = g_staggerCounter;
                void* pv = Untouched();
                HRESULT hr = S_OK;
                if (bPointer)
                    pv = CallPointer(id, nullptr, c.cb, "al.cpp", 3);
                else
                    hr = CallStatus(id, &pv, c.cb, "al.cpp", 3);
                int32_t k1 = g_staggerCounter;
                FAKE::ServeNext(nullptr);
                FAKE::RefuseRequest(0);
                EXPECT_EQ(static_cast<uint32_t>(k1) - static_cast<uint32_t>(k0), bStaggered ? 1u : 0u);
                long nRequests = FAKE::Requests() - n0;
                if (n == 0) {
                    EXPECT_EQ(nRequests, 0);
                } else if (!bTracked) {
                    EXPECT_EQ(nRequests, 1);
                    EXPECT_EQ(FAKE::LastRequestSize(), static_cast<size_t>(n));
                }
                bool bOk = n != 0 && bServe;
                if (!bPointer) {
                    EXPECT_EQ(hr, bOk ? S_OK : E_OUTOFMEMORY);
                }
                Model expected;
                if (!bOk) {
                    EXPECT_EQ(pv, bPointer ? nullptr : Untouched());
                } else {
                    unsigned char* pbA = static_cast<unsigned char*>(pv);
                    size_t s = bStaggered ? 128u * (static_cast<uint32_t>(k1) & 15u) : 0;
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(pbA) % 32, 0u);
                    EXPECT_GE(pbA - pbRaw, static_cast<ptrdiff_t>(s + kWord));
                    EXPECT_LE(pbA - pbRaw, static_cast<ptrdiff_t>(s + 31 + kWord));
                    void* pvStored = nullptr;
                    memcpy(&pvStored, pbA - kWord, kWord);
                    EXPECT_EQ(pvStored, static_cast<void*>(pbRaw));
                    if (bTracked)
                        expected.emplace(reinterpret_cast<uintptr_t>(pbRaw), MakeRec(n, "al.cpp", 3));
                }
                EXPECT_EQ(CompareWith(g_memoryDB, expected), "");
                if (bOk) {
                    if (bTracked)
                        (iCase % 2 ? _kavra09 : _kavra13)(pv);
                    else
                        (iCase % 2 ? _kavra08 : _kavra12)(pv);
                }
                ASSERT_EQ(RecordCount(g_memoryDB), 0);
            }
        }
    }
}

TEST_F(HostileInputTest, NamesAndLinesReachTheReportAsTheyAre)
{
    std::string longName(10000, 'n');
    for (size_t i = 0; i < longName.size(); i += 997)
        longName[i] = '%';
    struct NameCase {
        const char* label;
        bool bNull;
        std::string text;
    };
    const NameCase kNames[] = {
        {"null", true, ""},
        {"empty", false, ""},
        {"10000 characters", false, longName},
        {"bytes above 0x7F", false, "\xc3\xa9t\xe9\x80\xff.cpp"},
        {"percent", false, "%s%n%x%%d%08x%-4.4s%c%p.cpp"},
    };
    const int32_t kLines[] = {INT32_MIN, INT32_MAX};
    const int kIds[] = {1, 3, 15, 17, 7, 11, 19};
    for (size_t i = 0; i < sizeof(g_abArena); ++i)
        g_abArena[i] = static_cast<unsigned char>(i * 7 + 3);

    // The callers' buffers, overwritten once all calls are made: the database keeps copies.
    std::vector<std::vector<char>> buffers;
    Model expected;
    std::vector<std::pair<int, void*>> blocks;
    size_t offNext = 0;
    for (const NameCase& name : kNames) {
        for (int32_t nLine : kLines) {
            for (int id : kIds) {
                SCOPED_TRACE(std::string(name.label) + " line " + std::to_string(nLine) + " " + Name(id));
                buffers.emplace_back(name.text.begin(), name.text.end());
                buffers.back().push_back('\0');
                const char* pszFile = name.bNull ? nullptr : buffers.back().data();
                unsigned char* pbRaw = g_abArena + offNext;
                offNext += 2304;
                ASSERT_LE(offNext, sizeof(g_abArena));
                FAKE::ServeNext(pbRaw);
                void* pv = nullptr;
                int32_t cb = Entry(id).family == kPlain ? 3 : 1;
                if (Entry(id).style == kAllocStatus || Entry(id).style == kResizeStatus) {
                    ASSERT_EQ(CallStatus(id, &pv, cb, pszFile, nLine), S_OK);
                } else {
                    pv = CallPointer(id, nullptr, cb, pszFile, nLine);
                }
                FAKE::ServeNext(nullptr);
                ASSERT_NE(pv, nullptr);
                int32_t n = id == 11 ? 2212 : id == 7 || id == 19 ? 164 : 3; // R + pad, or cb
                expected.emplace(reinterpret_cast<uintptr_t>(pbRaw), MakeRec(n, pszFile, nLine));
                blocks.emplace_back(id, pv);
            }
        }
    }
    ASSERT_EQ(CompareWith(g_memoryDB, expected), "");
    for (std::vector<char>& buffer : buffers)
        std::fill(buffer.begin(), buffer.end() - 1, 'X');

    std::vector<std::string> report = UnloadProcessDatabase();
    EXPECT_EQ(CompareMessages(ExpectedReport(expected), report), "");
    // Two headers in particular: no name, and conversions that must stay text.
    uintptr_t firstPlain = reinterpret_cast<uintptr_t>(g_abArena);
    uintptr_t percentPlain = reinterpret_cast<uintptr_t>(g_abArena + 2304 * 7 * 9);
    EXPECT_NE(std::find(report.begin(), report.end(), ReportHeader("UNKNOWN FILE", INT32_MIN, firstPlain, 3)),
              report.end());
    EXPECT_NE(std::find(report.begin(), report.end(),
                        ReportHeader("%s%n%x%%d%08x%-4.4s%c%p.cpp", INT32_MAX, percentPlain, 3)),
              report.end());
    // The long name's header is cut to its buffer: 4095 bytes of the name, no line break.
    EXPECT_NE(std::find(report.begin(), report.end(), longName.substr(0, 4095)), report.end());

    // Their records went with the unload; the blocks are given back untracked.
    for (const auto& b : blocks)
        (b.first == 7 || b.first == 11 || b.first == 19) ? _kavra08(b.second) : _kavra04(b.second);
}

TEST_F(HostileInputTest, FreesOfNothingAndOfBlocksNotTheirs)
{
    // A tracked block and the null address's record stand by: nothing below may touch them
    // except a tracked aligned free whose stored word is null, which removes the null record.
    void* pvCanary = nullptr;
    ASSERT_EQ(_kavra01(&pvCanary, 16, "canary.cpp", 1), S_OK);
    enum Arg { kNull, kNullWord, kUntracked14, kUntracked18, kUntracked10 };
    struct FreeCase {
        int id;
        Arg arg;
        bool bNullRecorded;
        bool bRemovesNullRecord;
        bool bGivesBlockBack;
    };
    const FreeCase kCases[] = {
        {4, kNull, true, false, false},        {5, kNull, true, false, false},
        {8, kNull, true, false, false},        {9, kNull, true, false, false},
        {12, kNull, true, false, false},       {13, kNull, true, false, false},
        {8, kNullWord, true, false, false},    {12, kNullWord, true, false, false},
        {9, kNullWord, true, true, false},     {13, kNullWord, true, true, false},
        {9, kNullWord, false, false, false},   {13, kNullWord, false, false, false},
        {5, kUntracked14, true, false, true},  {9, kUntracked18, true, false, true},
        {13, kUntracked18, true, false, true}, {9, kUntracked10, true, false, true},
        {13, kUntracked10, true, false, true},
    };
    for (const FreeCase& c : kCases) {
        SCOPED_TRACE(Name(c.id) + " arg " + std::to_string(c.arg) + (c.bNullRecorded ? " null recorded" : ""));
        if (c.bNullRecorded) {
            ASSERT_EQ(g_memoryDB.AddRecord(nullptr, 0, "null.cpp", 2), S_OK);
        }
        void* pv = nullptr;
        switch (c.arg) {
        case kNull:
            break;
        case kNullWord:
            memset(g_abArena, 0, 64);
            pv = g_abArena + 32;
            break;
        case kUntracked14:
            pv = _kavra14(8);
            break;
        case kUntracked18:
            pv = _kavra18(8);
            break;
        case kUntracked10:
            ASSERT_EQ(_kavra10(&pv, 8), S_OK);
            break;
        }
        if (c.arg >= kUntracked14) {
            ASSERT_NE(pv, nullptr);
        }
        Model expected;
        expected.emplace(reinterpret_cast<uintptr_t>(pvCanary), MakeRec(16, "canary.cpp", 1));
        if (c.bNullRecorded && !c.bRemovesNullRecord)
            expected.emplace(0, MakeRec(0, "null.cpp", 2));
        long nRequests = FAKE::Requests();
        long nLive = Live();
        CallFree(c.id, pv);
        EXPECT_EQ(FAKE::Requests(), nRequests);
        EXPECT_EQ(Live(), nLive - (c.bGivesBlockBack ? 1 : 0));
        EXPECT_EQ(CompareWith(g_memoryDB, expected), "");
        g_memoryDB.RemoveRecord(nullptr);
    }
    _kavra05(pvCanary);
}

} // namespace
