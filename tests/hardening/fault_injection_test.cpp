// SPDX-License-Identifier: MIT
// Every heap request refused in turn. One scenario through all 20 entry points that grows the
// process-wide tree to height three or more, run once to count its heap requests and then
// once more per request with that request refused. Every call must fail exactly as
// documented, or succeed without a record when only its bookkeeping was refused; no record
// may be lost or duplicated; the tree stays valid; and after the unload nothing of the
// bookkeeping is left. The same for insertions and resizes in a database of its own, request
// by request.
#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "support/oracle.h"

using namespace HARDEN;

namespace {

const int kGrow = 42; // tracked blocks: more than the 24 records a tree of height two holds
const int kUntrackedAt = kGrow;
const int kNullAt = kGrow + 7;
const int kSlots = kGrow + 12;
const int kLeaked[] = {0, 4, 5}; // one tracked block of each family survives to the report

#define STEP(call) ASSERT_EQ((call), "")

// The free a block of slot i goes to: its own family's, tracked or not, with the tracked
// frees also given untracked blocks now and then.
int FreeFor(const Block& b, int i)
{
    if (b.family == kPlain)
        return b.bTracked || i % 3 == 0 ? 5 : 4;
    if (b.bTracked)
        return i % 2 ? 13 : 9;
    const int kAlignedFrees[] = {8, 12, 9, 13};
    return kAlignedFrees[(i + 1) % 4];
}

void Scenario(Oracle& o, long k)
{
    STEP(o.Start());
    if (k != 0)
        o.RefuseLater(k);

    // Growth through every tracked allocation, the resizes of a null block among them.
    const int kTracked[] = {1, 15, 3, 17, 7, 11, 19};
    for (int i = 0; i < kGrow; ++i)
        STEP(o.Call(kTracked[i % 7], i, 5 + 7 * i, "grow.cpp", 1000 + i, static_cast<unsigned>(i)));
    const char* pszBroken = nullptr;
    ASSERT_GE(KAVRA::CheckMemoryTree(KAVRA::g_memoryDB.Root(), &pszBroken), 3);

    const int kUntracked[] = {0, 14, 2, 16, 6, 10, 18};
    for (int i = 0; i < 7; ++i)
        STEP(o.Call(kUntracked[i], kUntrackedAt + i, 24 + 16 * i, nullptr, 0, static_cast<unsigned>(5 * i)));

    // Resizes of live blocks, tracked and not, growing and shrinking.
    for (int i = 0; i < kGrow; i += 7) {
        STEP(o.Call(3, i, 400 + i, "grown.cpp", i));
        STEP(o.Call(17, i + 1, 3, "shrunk.cpp", INT32_MAX));
    }
    STEP(o.Call(2, kUntrackedAt, 300, nullptr, 0));
    STEP(o.Call(16, kUntrackedAt + 1, 1, nullptr, 0));
    STEP(o.Call(16, kUntrackedAt + 3, 5000, nullptr, 0));

    // The null address: recorded for a tracked block of no size, kept first against a
    // duplicate, given up by a tracked resize of the null block.
    STEP(o.Call(15, kNullAt, -1, "neg.cpp", INT32_MIN));
    STEP(o.Call(1, kNullAt + 1, -5, "dup.cpp", 2));
    STEP(o.Call(17, kNullAt, 48, "from-null.cpp", 3));
    STEP(o.Call(3, kNullAt + 2, 0, "zero.cpp", 4));

    // Sizes refused before the heap, and requests the heap cannot serve.
    STEP(o.Call(7, kNullAt + 3, -200, "x.cpp", 5));
    STEP(o.Call(11, kNullAt + 3, -300, "x.cpp", 6));
    STEP(o.Call(18, kNullAt + 3, INT32_MAX, nullptr, 0));
    STEP(o.Call(0, kNullAt + 3, INT32_MIN, nullptr, 0));
    STEP(o.Call(4, kNullAt + 3, 0, nullptr, 0));
    STEP(o.Call(2, kUntrackedAt, -1, nullptr, 0));
    STEP(o.Call(16, kUntrackedAt + 1, -1, nullptr, 0));
    STEP(o.Call(3, 0, INT32_MAX, "huge.cpp", 7));

    // Every other block first, so that removals run through borrows and merges.
    for (int pass = 1; pass >= 0; --pass) {
        for (int i = pass; i < o.Slots(); i += 2) {
            if (std::find(std::begin(kLeaked), std::end(kLeaked), i) != std::end(kLeaked))
                continue;
            if (o.Slot(i).bLive) {
                STEP(o.Call(FreeFor(o.Slot(i), i), i, 0, nullptr, 0));
            }
        }
    }
    if (k == 0) {
        ASSERT_EQ(o.Records().size(), 3u); // the leaks, so the report has something to say
        for (int id = 0; id < 20; ++id)
            EXPECT_GT(o.Calls(id), 0) << Name(id);
    }
    STEP(o.Unload());
    STEP(o.FreeAll());
}

TEST(FaultInjectionTest, EveryHeapRequestRefusedInTurn)
{
    long nOthers = FAKE::LiveBlocks() - Bookkeeping(KAVRA::g_memoryDB);
    long nRequests = 0;
    {
        Oracle o(kSlots, 1 << 16);
        long n0 = FAKE::Requests();
        Scenario(o, 0);
        nRequests = FAKE::Requests() - n0;
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(nRequests, kGrow + kGrow / 4); // each tracked block itself, and the tree's nodes
    // Heap addresses shape the tree, so a run may make a few requests more or fewer than the
    // first: k goes on until the refusal falls past the end of the scenario.
    long k = 1;
    long nBlocks = 0, nBookkeeping = 0, nNodes = 0, nSlabs = 0;
    for (;; ++k) {
        SCOPED_TRACE("heap request " + std::to_string(k) + " refused");
        Oracle o(kSlots, 1 << 16);
        Scenario(o, k);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(FAKE::LiveBlocks(), nOthers);
        if (o.RefusalPending())
            break;
        ASSERT_EQ(o.BlockRefusals() + o.BookkeepingRefusals(), 1);
        nBlocks += o.BlockRefusals();
        nBookkeeping += o.BookkeepingRefusals();
        if (o.BookkeepingRefusals() != 0) {
            for (int i = 0; i < 3; ++i) {
                nNodes += FAKE::LastRefusedAtSize() == KAVRA::CMemoryDBAccess::SlabRequest(true, i);
                nSlabs += FAKE::LastRefusedAtSize() == KAVRA::CMemoryDBAccess::SlabRequest(false, i);
            }
        }
    }
    EXPECT_GT(k, nRequests * 9 / 10);
    // Requests of blocks, of record and node slabs and of name copies were all refused: the
    // scenario's 42 and more records fill the first two record slabs (16 and 32), and its
    // tree of height three takes more nodes than the first node slab holds (8).
    EXPECT_GT(nBlocks, kGrow);
    EXPECT_GE(nSlabs, 2);
    EXPECT_GE(nNodes, 2);
    EXPECT_GT(nBookkeeping, nNodes + nSlabs); // name copies among them
}

// The database alone: the k-th heap request of a run is refused, for every k; that one
// insertion reports E_OUTOFMEMORY and stores nothing, every other record stays findable and
// the tree valid.
TEST(FaultInjectionTest, EveryDatabaseRequestRefusedInTurn)
{
    using namespace KAVRA;
    FAKE::RefuseRequest(0);
    FAKE::TakeMessages();
    const long nLiveAtStart = FAKE::LiveBlocks();
    struct Scenario {
        const char* name;
        std::vector<uintptr_t> keys;
    };
    // Past three slabs of records, so that a slab is refused in the middle of a run too.
    std::vector<uintptr_t> ascending, shuffled;
    for (uintptr_t k = 1; k <= CMemoryDBAccess::SlabRecords(0) + CMemoryDBAccess::SlabRecords(1) +
                                   CMemoryDBAccess::SlabRecords(2) + 10;
         ++k)
        ascending.push_back(k * 16);
    shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const Scenario kScenarios[] = {{"ascending to height 3+", ascending}, {"shuffled", shuffled}};

    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        long nBase = FAKE::Requests();
        {
            auto db = std::make_unique<CMemoryDB>();
            for (uintptr_t k : sc.keys)
                ASSERT_EQ(db->AddRecord(Addr(k), 0, "r.cpp", 1), S_OK);
            const char* pszBroken = nullptr;
            ASSERT_GE(CheckMemoryTree(db->Root(), &pszBroken), 3);
            db.reset();
            FAKE::TakeMessages();
        }
        long nRequests = FAKE::Requests() - nBase;
        for (long k = 1; k <= nRequests; ++k) {
            SCOPED_TRACE("refused request " + std::to_string(k));
            auto db = std::make_unique<CMemoryDB>();
            FAKE::RefuseRequest(k);
            int nRefused = 0;
            std::vector<uintptr_t> stored;
            for (uintptr_t key : sc.keys) {
                HRESULT hr = db->AddRecord(Addr(key), 0, "r.cpp", 1);
                ASSERT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY);
                if (hr == S_OK)
                    stored.push_back(key);
                else
                    ++nRefused;
                ASSERT_EQ(CheckText(*db), "ok");
                ASSERT_EQ(CMemoryDBAccess::Lookup(*db, Addr(key)) != nullptr, hr == S_OK);
            }
            FAKE::RefuseRequest(0);
            EXPECT_EQ(nRefused, 1);
            EXPECT_EQ(RecordCount(*db), static_cast<long>(stored.size()));
            for (uintptr_t key : stored)
                ASSERT_NE(CMemoryDBAccess::Lookup(*db, Addr(key)), nullptr) << key;
            db.reset();
            FAKE::TakeMessages();
            ASSERT_EQ(FAKE::LiveBlocks(), nLiveAtStart);
        }
    }
}

// A database of its own per case; nothing it owned may be left once it is gone.
class DatabaseRefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FAKE::RefuseRequest(0);
        FAKE::TakeMessages();
        m_nLiveAtStart = FAKE::LiveBlocks();
    }
    void DestroyAndCheckFreed(std::unique_ptr<KAVRA::CMemoryDB>& db)
    {
        db.reset();
        FAKE::TakeMessages();
        EXPECT_EQ(FAKE::LiveBlocks(), m_nLiveAtStart) << "bookkeeping left allocated";
    }
    long m_nLiveAtStart = 0;
};

// Runs call with the k-th heap request from now refused, for k = 1, 2, ... until it succeeds,
// and checks after each refusal; the count of refusals.
template <class Call, class Check> int RefuseEachRequestInTurn(Call call, Check check)
{
    for (long k = 1;; ++k) {
        FAKE::RefuseRequest(k);
        HRESULT hr = call();
        FAKE::RefuseRequest(0);
        if (hr == S_OK)
            return static_cast<int>(k - 1);
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        if (hr != E_OUTOFMEMORY)
            return -1;
        check();
    }
}

// An insertion that needs a new slab, a new name copy and nodes, each request refused in
// turn: the call has no effect, but nodes and a slab obtained before the refusal stay, in
// the reserve and whole, for the next call.
TEST_F(DatabaseRefusalTest, RefusedInsertionKeepsWhatItObtainedForTheNext)
{
    using namespace KAVRA;
    const long kPer = static_cast<long>(CMemoryDBAccess::SlabRecords(1)); // the second slab's
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(0x9000), 0, nullptr, 1), S_OK); // the first slab
    uintptr_t next = 0x10000;
    ASSERT_TRUE(UseUpRecordsInHand(*db, &next));
    ASSERT_EQ(CMemoryDBAccess::Slabs(*db), 1);
    long nRecords = RecordCount(*db);
    int nRefused = RefuseEachRequestInTurn([&] { return db->AddRecord(Addr(0x8000), -7, "slab.cpp", 2); },
                                           [&] {
                                               long nSlabs = CMemoryDBAccess::Slabs(*db);
                                               EXPECT_LE(nSlabs, 2);
                                               EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db), nSlabs == 1 ? 0 : kPer);
                                               EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(0x8000)), nullptr);
                                               EXPECT_EQ(RecordCount(*db), nRecords);
                                               EXPECT_EQ(CMemoryDBAccess::Names(*db), 0);
                                           });
    EXPECT_GE(nRefused, 2); // the slab and the name's copy at least
    EXPECT_EQ(CMemoryDBAccess::Slabs(*db), 2);
    EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db), kPer - 1);
    EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(0x8000))->cbBlock, -7); // nothing for the report to read
    EXPECT_EQ(CheckText(*db), "ok");
    DestroyAndCheckFreed(db);
}

// With no record in hand and the name's copy waiting idle, each request of an insertion that
// would take it refused in turn: a refused call changes nothing, not even the waiting copy,
// and the call that succeeds takes that copy instead of making one.
TEST_F(DatabaseRefusalTest, RefusedInsertionLeavesTheWaitingNameCopy)
{
    using namespace KAVRA;
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(20), 0, "shared.cpp", 8), S_OK);
    ASSERT_EQ(db->RemoveRecord(Addr(20)), S_OK);
    uintptr_t next = 0x1000;
    ASSERT_TRUE(UseUpRecordsInHand(*db, &next));
    long nSlabs = CMemoryDBAccess::Slabs(*db);
    int nRefused = RefuseEachRequestInTurn([&] { return db->AddRecord(Addr(20), 0, "shared.cpp", 8); },
                                           [&] {
                                               EXPECT_EQ(CMemoryDBAccess::Slabs(*db), nSlabs);
                                               EXPECT_EQ(CMemoryDBAccess::Names(*db, true), 1);
                                               EXPECT_EQ(CMemoryDBAccess::Names(*db), 1);
                                               EXPECT_EQ(CheckText(*db), "ok");
                                           });
    EXPECT_GE(nRefused, 1);
    EXPECT_EQ(CMemoryDBAccess::Slabs(*db), nSlabs + 1);
    EXPECT_EQ(CMemoryDBAccess::Names(*db, true), 0); // the waiting copy was taken, not made anew
    EXPECT_EQ(CMemoryDBAccess::Names(*db), 1);
    DestroyAndCheckFreed(db);
}

// Each heap request of a resize refused in turn, for a block moved and one resized in place,
// both with a name not held yet: the record is lost as when the old one is removed and the
// new one refused, and nothing else changes.
TEST_F(DatabaseRefusalTest, RefusedResizeLosesOnlyItsRecord)
{
    using namespace KAVRA;
    Blocks blocks(64);
    for (bool bMoves : {true, false}) {
        SCOPED_TRACE(bMoves ? "moved" : "in place");
        for (long k = 1;; ++k) {
            SCOPED_TRACE("request " + std::to_string(k) + " refused");
            auto db = std::make_unique<CMemoryDB>();
            // Full leaves everywhere, so that the insertion at the new address needs nodes.
            for (size_t i = 0; i < 48; i += 2)
                ASSERT_EQ(db->AddRecord(Addr(blocks.Key(i)), 16, "old.cpp", 1), S_OK);
            void* pvOld = Addr(blocks.Key(20));
            void* pvNew = bMoves ? Addr(blocks.Key(41)) : pvOld;
            long nRecords = RecordCount(*db);
            long n0 = FAKE::Requests();
            FAKE::RefuseRequest(k);
            HRESULT hr = db->ResizeRecord(pvOld, pvNew, 8, "new.cpp", 2);
            bool bRefused = FAKE::Requests() - n0 >= k;
            FAKE::RefuseRequest(0);
            ASSERT_EQ(CheckText(*db), "ok");
            if (hr == S_OK) {
                EXPECT_FALSE(bRefused);
                EXPECT_EQ(RecordCount(*db), nRecords);
                EXPECT_EQ(CMemoryDBAccess::Lookup(*db, pvNew)->cbBlock, 8);
                DestroyAndCheckFreed(db);
                EXPECT_GT(k, 1); // the name's copy at least was refused before
                break;
            }
            EXPECT_TRUE(bRefused);
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(RecordCount(*db), nRecords - 1);
            EXPECT_EQ(CMemoryDBAccess::Lookup(*db, pvOld), nullptr);
            EXPECT_EQ(CMemoryDBAccess::Lookup(*db, pvNew), nullptr);
            EXPECT_EQ(CMemoryDBAccess::Names(*db, true), 0); // no copy left waiting for new.cpp
            DestroyAndCheckFreed(db);
        }
    }
}

} // namespace
