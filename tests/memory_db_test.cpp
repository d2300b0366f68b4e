// SPDX-License-Identifier: MIT
// The tracking database: tree shapes, removal repairs, a model-based random run, what each
// insertion asks of the heap, and the leak report to the byte.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "support/db_access.h"
#include "support/expected_report.h"
#include "support/fake_platform.h"

using namespace KAVRA;

namespace {

struct Step {
    char op; // '+' add, '-' remove
    uintptr_t key;
    HRESULT hr;
};

struct ShapeCase {
    const char* name;
    std::vector<Step> steps;
    const char* shape;
};

class MemoryDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FAKE::RefuseRequest(0);
        FAKE::TakeMessages();
        m_nLiveAtStart = FAKE::LiveBlocks();
    }
    void TearDown() override
    {
        FAKE::RefuseRequest(0);
        FAKE::RefuseAll(false);
    }
    // Destroys db (reporting into the fake sink) and checks that nothing it owned is left.
    void DestroyAndCheckFreed(std::unique_ptr<CMemoryDB>& db)
    {
        db.reset();
        EXPECT_EQ(FAKE::LiveBlocks(), m_nLiveAtStart) << "bookkeeping left allocated";
    }
    long m_nLiveAtStart = 0;
};

TEST_F(MemoryDbTest, InsertionAndRemovalShapes)
{
    const ShapeCase kCases[] = {
        {"ascending 1..5",
         {{'+', 1, S_OK}, {'+', 2, S_OK}, {'+', 3, S_OK}, {'+', 4, S_OK}, {'+', 5, S_OK}},
         "(3)[(5,4)(2,1)]"},
        {"descending 5..1",
         {{'+', 5, S_OK}, {'+', 4, S_OK}, {'+', 3, S_OK}, {'+', 2, S_OK}, {'+', 1, S_OK}},
         "(3)[(5,4)(2,1)]"},
        {"full leaf takes 25 at position 2, median index 2",
         {{'+', 40, S_OK}, {'+', 30, S_OK}, {'+', 20, S_OK}, {'+', 10, S_OK}, {'+', 25, S_OK}},
         "(25)[(40,30)(20,10)]"},
        {"full leaf takes 15 at position 3, median index 3",
         {{'+', 40, S_OK}, {'+', 30, S_OK}, {'+', 20, S_OK}, {'+', 10, S_OK}, {'+', 15, S_OK}},
         "(20)[(40,30)(15,10)]"},
        {"full leaf takes 50 at position 0",
         {{'+', 40, S_OK}, {'+', 30, S_OK}, {'+', 20, S_OK}, {'+', 10, S_OK}, {'+', 50, S_OK}},
         "(30)[(50,40)(20,10)]"},
        {"full leaf takes 5 at position 4",
         {{'+', 40, S_OK}, {'+', 30, S_OK}, {'+', 20, S_OK}, {'+', 10, S_OK}, {'+', 5, S_OK}},
         "(20)[(40,30)(10,5)]"},
        {"underflow at 0, right sibling too small: merge and the root empties",
         {{'+', 1, S_OK}, {'+', 2, S_OK}, {'+', 3, S_OK}, {'+', 4, S_OK}, {'+', 5, S_OK}, {'-', 4, S_OK}},
         "(5,3,2,1)"},
        {"underflow at 1 borrows from the left",
         {{'+', 10, S_OK},
          {'+', 20, S_OK},
          {'+', 30, S_OK},
          {'+', 40, S_OK},
          {'+', 50, S_OK},
          {'+', 45, S_OK},
          {'-', 10, S_OK}},
         "(40)[(50,45)(30,20)]"},
        {"underflow at 0 borrows from the right",
         {{'+', 10, S_OK},
          {'+', 20, S_OK},
          {'+', 30, S_OK},
          {'+', 40, S_OK},
          {'+', 50, S_OK},
          {'+', 15, S_OK},
          {'-', 50, S_OK}},
         "(20)[(40,30)(15,10)]"},
        {"underflow at 1 merges left even when the right sibling could lend",
         {{'+', 10, S_OK},
          {'+', 20, S_OK},
          {'+', 30, S_OK},
          {'+', 40, S_OK},
          {'+', 50, S_OK},
          {'+', 5, S_OK},
          {'+', 1, S_OK},
          {'+', 0, S_OK},
          {'+', 2, S_OK},
          {'-', 20, S_OK}},
         "(5)[(50,40,30,10)(2,1,0)]"},
        {"an inner entry is replaced by the next lower address",
         {{'+', 10, S_OK},
          {'+', 20, S_OK},
          {'+', 30, S_OK},
          {'+', 40, S_OK},
          {'+', 50, S_OK},
          {'+', 15, S_OK},
          {'-', 30, S_OK}},
         "(20)[(50,40)(15,10)]"},
        {"the only record empties the tree", {{'+', 7, S_OK}, {'-', 7, S_OK}}, ""},
        {"a duplicate and unknown addresses change nothing",
         {{'+', 7, S_OK}, {'+', 7, S_FALSE}, {'-', 8, S_FALSE}, {'-', 7, S_OK}, {'-', 7, S_FALSE}, {'+', 9, S_OK}},
         "(9)"},
        {"the null address is the lowest key",
         {{'+', 0, S_OK}, {'+', 5, S_OK}, {'+', 3, S_OK}, {'+', 0, S_FALSE}},
         "(5,3,0)"},
    };
    for (const ShapeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto db = std::make_unique<CMemoryDB>();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.key));
            HRESULT hr = s.op == '+' ? db->AddRecord(Addr(s.key), 0, "f.cpp", static_cast<int32_t>(s.key))
                                     : db->RemoveRecord(Addr(s.key));
            EXPECT_EQ(hr, s.hr);
            EXPECT_EQ(CheckText(*db), "ok");
            EXPECT_EQ(FAKE::LockDepth(), 0);
        }
        EXPECT_EQ(Shape(db->Root()), c.shape);
        DestroyAndCheckFreed(db);
    }
}

TEST_F(MemoryDbTest, RecordsKeepTheirFirstValuesAndSurviveMoves)
{
    auto db = std::make_unique<CMemoryDB>();
    char szName[] = "first.cpp";
    ASSERT_EQ(db->AddRecord(Addr(20), -200, szName, 21), S_OK);
    strcpy(szName, "other.cpp"); // the database keeps its own copy
    EXPECT_EQ(db->AddRecord(Addr(20), 999, "dup.cpp", 99), S_FALSE);
    ASSERT_EQ(db->AddRecord(Addr(30), -300, nullptr, 31), S_OK);
    for (uintptr_t k : {10u, 40u, 50u, 15u})
        ASSERT_EQ(db->AddRecord(Addr(k), -static_cast<int32_t>(k * 10), "x.cpp", 0), S_OK);

    const MemoryRecord* p = CMemoryDBAccess::Lookup(*db, Addr(20));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cbBlock, -200);
    EXPECT_STREQ(p->pszFile, "first.cpp");
    EXPECT_EQ(p->nLine, 21);
    EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(30))->pszFile, nullptr);

    // 30 is the root's entry; its successor 20 moves up and must stay the same record.
    ASSERT_EQ(Shape(db->Root()), "(30)[(50,40)(20,15,10)]");
    ASSERT_EQ(db->RemoveRecord(Addr(30)), S_OK);
    EXPECT_EQ(Shape(db->Root()), "(20)[(50,40)(15,10)]");
    EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(20)), p);
    EXPECT_EQ(p->cbBlock, -200);
    EXPECT_STREQ(p->pszFile, "first.cpp");
    EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(30)), nullptr);
    DestroyAndCheckFreed(db);
}

TEST_F(MemoryDbTest, ThousandRecordsRemovedInThreeOrders)
{
    const char* kOrders[] = {"ascending", "descending", "random"};
    for (const char* order : kOrders) {
        SCOPED_TRACE(order);
        auto db = std::make_unique<CMemoryDB>();
        std::vector<uintptr_t> keys;
        for (uintptr_t k = 1; k <= 1000; ++k) {
            keys.push_back(k);
            ASSERT_EQ(db->AddRecord(Addr(k), 0, "a.cpp", 1), S_OK);
            ASSERT_EQ(CheckText(*db), "ok");
        }
        EXPECT_EQ(RecordCount(*db), 1000);
        if (strcmp(order, "descending") == 0)
            std::reverse(keys.begin(), keys.end());
        if (strcmp(order, "random") == 0)
            std::shuffle(keys.begin(), keys.end(), std::mt19937(1234));
        long n = 1000;
        for (uintptr_t k : keys) {
            ASSERT_EQ(db->RemoveRecord(Addr(k)), S_OK);
            --n;
            long nRecords = 0;
            ASSERT_EQ(CheckText(*db, &nRecords), "ok");
            ASSERT_EQ(nRecords, n);
        }
        EXPECT_EQ(db->Root(), nullptr);
        DestroyAndCheckFreed(db);
        EXPECT_TRUE(FAKE::TakeMessages().empty());
    }
}

// Long random runs against std::map, with duplicates, unknown and null addresses frequent,
// and more distinct names than the database has buckets for them. KAVRA_SEED=<n> replays
// one seed.
TEST_F(MemoryDbTest, RandomOperationsMatchAModel)
{
    std::vector<uint32_t> seeds = {1, 2, 3, 4, 5};
    if (const char* psz = getenv("KAVRA_SEED"))
        seeds = {static_cast<uint32_t>(strtoul(psz, nullptr, 10))};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("KAVRA_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        auto db = std::make_unique<CMemoryDB>();
        std::map<uintptr_t, std::pair<int32_t, std::string>> model; // size, name ("" for none)
        std::vector<std::string> names;
        for (int k = 0; k < 600; ++k)
            names.push_back("dir/m" + std::to_string(k) + ".cpp");
        for (int i = 0; i < 20000; ++i) {
            uintptr_t key = rng() % (i < 10000 ? 64 : 4096);
            if (rng() % 16 == 0)
                key = UINTPTR_MAX - rng() % 4;
            int32_t cb = -static_cast<int32_t>(rng() % 1000); // nothing for the report to read
            switch (rng() % 3) {
            case 0: {
                const std::string& name = names[rng() % names.size()];
                bool bNamed = rng() & 1;
                HRESULT hr = db->AddRecord(Addr(key), cb, bNamed ? name.c_str() : nullptr, i);
                bool bNew = model.emplace(key, std::make_pair(cb, bNamed ? name : std::string())).second;
                ASSERT_EQ(hr, bNew ? S_OK : S_FALSE) << "add " << key;
                break;
            }
            case 1:
                ASSERT_EQ(db->RemoveRecord(Addr(key)), model.erase(key) ? S_OK : S_FALSE) << "remove " << key;
                break;
            default: {
                const MemoryRecord* p = CMemoryDBAccess::Lookup(*db, Addr(key));
                auto it = model.find(key);
                ASSERT_EQ(p != nullptr, it != model.end()) << "lookup " << key;
                if (p != nullptr) {
                    ASSERT_EQ(p->cbBlock, it->second.first);
                    ASSERT_EQ(p->pszFile != nullptr ? std::string(p->pszFile) : std::string(), it->second.second);
                }
            }
            }
            long nRecords = 0;
            ASSERT_EQ(CheckText(*db, &nRecords), "ok") << "after step " << i;
            ASSERT_EQ(nRecords, static_cast<long>(model.size()));
            ASSERT_EQ(FAKE::LockDepth(), 0);
        }
        db.reset();
        FAKE::TakeMessages();
        EXPECT_EQ(FAKE::LiveBlocks(), m_nLiveAtStart);
    }
}

TEST_F(MemoryDbTest, InsertionWithoutSplitAsksTheHeapForNothing)
{
    auto db = std::make_unique<CMemoryDB>();
    long n = FAKE::Requests();
    ASSERT_EQ(db->AddRecord(Addr(100), 0, "a.cpp", 1), S_OK);
    EXPECT_EQ(FAKE::Requests() - n, 3); // the root, a record slab and the name's copy
    for (int round = 0; round < 3; ++round) {
        // 100 holds a copy of the name already: a named record costs what an unnamed one does.
        n = FAKE::Requests();
        ASSERT_EQ(db->AddRecord(Addr(50), 0, "a.cpp", 1), S_OK);
        EXPECT_EQ(FAKE::Requests() - n, 0);
        ASSERT_EQ(db->RemoveRecord(Addr(50)), S_OK);
        n = FAKE::Requests();
        ASSERT_EQ(db->AddRecord(Addr(50), 0, nullptr, 1), S_OK);
        EXPECT_EQ(FAKE::Requests() - n, 0);
        ASSERT_EQ(db->RemoveRecord(Addr(50)), S_OK);
    }
    // A split and a merge in turn reuse one spare node instead of going to the heap.
    for (uintptr_t k : {200u, 300u, 400u})
        ASSERT_EQ(db->AddRecord(Addr(k), 0, nullptr, 1), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(500), 0, nullptr, 1), S_OK);
    ASSERT_EQ(db->RemoveRecord(Addr(500)), S_OK);
    for (int round = 0; round < 3; ++round) {
        n = FAKE::Requests();
        ASSERT_EQ(db->AddRecord(Addr(500), 0, nullptr, 1), S_OK);
        ASSERT_EQ(db->RemoveRecord(Addr(500)), S_OK);
        EXPECT_EQ(FAKE::Requests() - n, 0);
    }
    DestroyAndCheckFreed(db);
}

// Records come many to a slab: the first holds 16, the next twice as many. A freed record is
// the next one handed out, so churn takes no new slab; every slab goes at the end.
TEST_F(MemoryDbTest, RecordsComeFromSlabsThatChurnReuses)
{
    const long kFirst = 16;
    auto db = std::make_unique<CMemoryDB>();
    std::vector<uintptr_t> keys;
    for (long i = 0; i < kFirst; ++i)
        keys.push_back(static_cast<uintptr_t>(0x10000 + 16 * i));
    for (uintptr_t k : keys)
        ASSERT_EQ(db->AddRecord(Addr(k), 0, nullptr, 1), S_OK);
    EXPECT_EQ(CMemoryDBAccess::Slabs(*db), 1);
    EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db), 0);

    // The next record takes a second slab, twice the first, and leaves the rest in hand.
    ASSERT_EQ(db->AddRecord(Addr(0x8000), 7, "slab.cpp", 2), S_OK);
    EXPECT_EQ(CMemoryDBAccess::Slabs(*db), 2);
    EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db), 2 * kFirst - 1);
    EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(0x8000))->cbBlock, 7);
    keys.push_back(0x8000);

    // Everything freed, then churn at the two slabs' worth: they serve it all.
    for (uintptr_t k : keys)
        ASSERT_EQ(db->RemoveRecord(Addr(k)), S_OK);
    const long kBoth = 3 * kFirst;
    EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db), kBoth);
    std::mt19937 rng(3);
    std::vector<uintptr_t> live;
    for (int step = 0; step < 20 * kBoth; ++step) {
        if (live.size() < static_cast<size_t>(kBoth) && (live.empty() || rng() % 3 != 0)) {
            uintptr_t k = 0x100000 + 16 * static_cast<uintptr_t>(rng() % 100000);
            if (db->AddRecord(Addr(k), 0, "churn.cpp", step) == S_OK)
                live.push_back(k);
        } else {
            size_t i = rng() % live.size();
            ASSERT_EQ(db->RemoveRecord(Addr(live[i])), S_OK);
            live[i] = live.back();
            live.pop_back();
        }
    }
    EXPECT_EQ(CMemoryDBAccess::Slabs(*db), 2);
    EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db) + RecordCount(*db), kBoth);
    EXPECT_EQ(CheckText(*db), "ok");
    DestroyAndCheckFreed(db);
}

// Slabs double up to what fits just under 64 KB, so a large tree takes few heap blocks; once
// its last record goes, each chain keeps at most 64 KB of its oldest slabs and gives the rest
// back. What stays serves the next records, and a block allocated and freed alone over and
// over asks the heap for nothing.
TEST_F(MemoryDbTest, SlabsDoubleAndGoBackWhenTheTreeEmpties)
{
    const long kRecords = 20000;
    std::vector<uintptr_t> keys;
    for (long i = 0; i < kRecords; ++i)
        keys.push_back(static_cast<uintptr_t>(0x100000 + 16 * i));
    std::shuffle(keys.begin(), keys.end(), std::mt19937(4));
    auto db = std::make_unique<CMemoryDB>();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (uintptr_t k : keys)
            ASSERT_EQ(db->AddRecord(Addr(k), 0, nullptr, 1), S_OK);
        // 16, 32, ... records a slab, then as many as fit below 64 KB.
        for (bool bNodes : {false, true}) {
            size_t cb = CMemoryDBAccess::SlabBytes(*db, bNodes);
            long nSlabs = CMemoryDBAccess::Slabs(*db, bNodes);
            EXPECT_LE(static_cast<double>(cb) / static_cast<double>(nSlabs), 65536.0);
            EXPECT_LT(nSlabs, bNodes ? 30 : 15);
        }
        EXPECT_LE(CMemoryDBAccess::SlabBytes(*db, false), kRecords * sizeof(MemoryRecord) * 3 / 2 + 65536);
        EXPECT_EQ(CheckText(*db), "ok");

        long nLiveFull = FAKE::LiveBlocks();
        for (uintptr_t k : keys)
            ASSERT_EQ(db->RemoveRecord(Addr(k)), S_OK);
        EXPECT_EQ(db->Root(), nullptr);
        EXPECT_LE(CMemoryDBAccess::SlabBytes(*db, false), 65536u);
        EXPECT_LE(CMemoryDBAccess::SlabBytes(*db, true), 65536u);
        EXPECT_GE(CMemoryDBAccess::Slabs(*db, false), 1);
        EXPECT_GE(CMemoryDBAccess::Slabs(*db, true), 1);
        EXPECT_LT(FAKE::LiveBlocks(), nLiveFull);
        EXPECT_EQ(FAKE::LiveBlocks() - m_nLiveAtStart,
                  CMemoryDBAccess::Slabs(*db, false) + CMemoryDBAccess::Slabs(*db, true));
        EXPECT_EQ(CheckText(*db), "ok"); // the spare and free lists made afresh

        long n = FAKE::Requests();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(db->AddRecord(Addr(64), 0, nullptr, 1), S_OK);
            ASSERT_EQ(db->RemoveRecord(Addr(64)), S_OK);
        }
        EXPECT_EQ(FAKE::Requests() - n, 0);
    }
    DestroyAndCheckFreed(db);
}

// A merged node waits as a spare, however many merges come in a row: removing a tree's
// records and adding them again in the same order asks the heap for nothing, and the spares
// go with the database.
TEST_F(MemoryDbTest, MergedNodesServeLaterSplits)
{
    std::vector<uintptr_t> keys;
    for (uintptr_t k = 1; k <= 500; ++k)
        keys.push_back(16 * k);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(9));
    auto db = std::make_unique<CMemoryDB>();
    for (int round = 0; round < 3; ++round) {
        long n = FAKE::Requests();
        for (uintptr_t k : keys)
            ASSERT_EQ(db->AddRecord(Addr(k), 0, "n.cpp", 1), S_OK);
        if (round > 0) {
            EXPECT_EQ(FAKE::Requests() - n, 0) << "round " << round;
        }
        for (uintptr_t k : keys)
            ASSERT_EQ(db->RemoveRecord(Addr(k)), S_OK);
        EXPECT_GT(CMemoryDBAccess::Spare(*db), 500 / 4);
    }
    DestroyAndCheckFreed(db);
}

// ---- name copies: records of equal names share one copy ----

// A new name, with records in hand: its copy is the one request. Refused, the record goes
// back and nothing of the call is left.
TEST_F(MemoryDbTest, RefusedNameCopyLeavesNothingOfTheCall)
{
    auto db = std::make_unique<CMemoryDB>();
    long nLive = FAKE::LiveBlocks();
    ASSERT_EQ(db->AddRecord(Addr(10), 0, nullptr, 1), S_OK); // the root node and a record slab
    ASSERT_EQ(FAKE::LiveBlocks() - nLive, 2);
    long nBefore = FAKE::LiveBlocks();
    long nInHand = CMemoryDBAccess::RecordsInHand(*db);
    FAKE::RefuseRequest(1);
    EXPECT_EQ(db->AddRecord(Addr(20), 0, "shared.cpp", 2), E_OUTOFMEMORY);
    FAKE::RefuseRequest(0);
    EXPECT_EQ(FAKE::LiveBlocks(), nBefore);
    EXPECT_EQ(CMemoryDBAccess::RecordsInHand(*db), nInHand);
    EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(20)), nullptr);
    EXPECT_EQ(CheckText(*db), "ok");
    DestroyAndCheckFreed(db);
}

// The copy is made for the first record and taken by the next ones; it is the database's
// own, and only an equal name, to the byte, shares it.
TEST_F(MemoryDbTest, EqualNamesShareOneCopy)
{
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(10), 0, nullptr, 1), S_OK);
    char szName[] = "shared.cpp";
    long n = FAKE::Requests();
    ASSERT_EQ(db->AddRecord(Addr(20), 0, szName, 2), S_OK);
    EXPECT_EQ(FAKE::Requests() - n, 1);
    szName[0] = 'S'; // the copy is the database's own
    n = FAKE::Requests();
    ASSERT_EQ(db->AddRecord(Addr(30), 0, "shared.cpp", 3), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(40), 0, "shared.cpp", 4), S_OK);
    EXPECT_EQ(FAKE::Requests() - n, 0);                          // two records, no copy
    ASSERT_EQ(db->AddRecord(Addr(50), 0, "shared.cp", 5), S_OK); // a prefix is another name
    ASSERT_EQ(db->AddRecord(Addr(60), 0, "Shared.cpp", 6), S_OK);
    const MemoryRecord* p20 = CMemoryDBAccess::Lookup(*db, Addr(20));
    const MemoryRecord* p40 = CMemoryDBAccess::Lookup(*db, Addr(40));
    EXPECT_EQ(p20->pszFile, p40->pszFile);
    EXPECT_STREQ(p20->pszFile, "shared.cpp");
    EXPECT_STREQ(CMemoryDBAccess::Lookup(*db, Addr(50))->pszFile, "shared.cp");
    EXPECT_STREQ(CMemoryDBAccess::Lookup(*db, Addr(60))->pszFile, "Shared.cpp");
    EXPECT_EQ(CMemoryDBAccess::Names(*db), 3);
    EXPECT_EQ(CheckText(*db), "ok");
    DestroyAndCheckFreed(db);
}

// Three sharers leave one by one; the copy goes with the last of them once another name is
// the latest, and a name given again after its copy went is copied afresh.
TEST_F(MemoryDbTest, CopyGoesWithItsLastRecord)
{
    auto db = std::make_unique<CMemoryDB>();
    for (uintptr_t k : {20u, 30u, 40u})
        ASSERT_EQ(db->AddRecord(Addr(k), 0, "shared.cpp", 2), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(50), 0, "other.cpp", 5), S_OK); // shared.cpp is not the latest
    long nBefore = FAKE::LiveBlocks();
    ASSERT_EQ(db->RemoveRecord(Addr(20)), S_OK);
    ASSERT_EQ(db->RemoveRecord(Addr(30)), S_OK);
    EXPECT_EQ(FAKE::LiveBlocks(), nBefore);
    EXPECT_STREQ(CMemoryDBAccess::Lookup(*db, Addr(40))->pszFile, "shared.cpp");
    ASSERT_EQ(db->RemoveRecord(Addr(40)), S_OK);
    EXPECT_EQ(FAKE::LiveBlocks(), nBefore - 1);
    EXPECT_EQ(CMemoryDBAccess::Names(*db), 1);
    long n = FAKE::Requests();
    ASSERT_EQ(db->AddRecord(Addr(20), 0, "shared.cpp", 7), S_OK);
    EXPECT_EQ(FAKE::Requests() - n, 1);
    EXPECT_STREQ(CMemoryDBAccess::Lookup(*db, Addr(20))->pszFile, "shared.cpp");
    EXPECT_EQ(CheckText(*db), "ok");
    DestroyAndCheckFreed(db);
}

// The latest copy outlives its last record until another name is taken, so one block
// allocated and freed over and over does not copy its name each time; the next name taken
// sends the idle copy away, and the last idle one goes with the database.
TEST_F(MemoryDbTest, LatestCopyWaitsForTheNextRecord)
{
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(10), 0, "held.cpp", 1), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(20), 0, "shared.cpp", 2), S_OK);
    long nBefore = FAKE::LiveBlocks();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(db->RemoveRecord(Addr(20)), S_OK);
        EXPECT_EQ(FAKE::LiveBlocks(), nBefore);
        EXPECT_EQ(CMemoryDBAccess::Names(*db, true), 1);
        EXPECT_EQ(CheckText(*db), "ok");
        long n = FAKE::Requests();
        ASSERT_EQ(db->AddRecord(Addr(20), 0, "shared.cpp", 8), S_OK);
        EXPECT_EQ(FAKE::Requests() - n, 0);
    }
    ASSERT_EQ(db->RemoveRecord(Addr(20)), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(70), 0, "other.cpp", 9), S_OK); // the idle copy goes
    EXPECT_EQ(CMemoryDBAccess::Names(*db), 2);
    EXPECT_EQ(FAKE::LiveBlocks(), nBefore);      // one copy for the other
    ASSERT_EQ(db->RemoveRecord(Addr(70)), S_OK); // its copy waits, idle, for the destructor
    EXPECT_EQ(CMemoryDBAccess::Names(*db, true), 1);
    EXPECT_EQ(CheckText(*db), "ok");
    DestroyAndCheckFreed(db);
}

// Removing the null address skips the descent while no record of it exists; that shortcut
// must follow every way such a record comes and goes: a refused insertion, a duplicate, a
// removal, neighbours that move it up into an inner node, and the report at destruction.
TEST_F(MemoryDbTest, NullAddressRemovalFollowsItsRecord)
{
    auto db = std::make_unique<CMemoryDB>();
    EXPECT_EQ(db->RemoveRecord(nullptr), S_FALSE);
    for (long k : {1L, 2L}) { // the root node, then the record
        FAKE::RefuseRequest(k);
        EXPECT_EQ(db->AddRecord(nullptr, 0, "n.cpp", 1), E_OUTOFMEMORY);
        FAKE::RefuseRequest(0);
        EXPECT_EQ(db->RemoveRecord(nullptr), S_FALSE);
    }

    ASSERT_EQ(db->AddRecord(nullptr, 0, "n.cpp", 2), S_OK);
    EXPECT_EQ(db->AddRecord(nullptr, 0, "n.cpp", 3), S_FALSE);
    EXPECT_EQ(db->RemoveRecord(nullptr), S_OK);
    EXPECT_EQ(db->RemoveRecord(nullptr), S_FALSE);
    EXPECT_EQ(Shape(db->Root()), "");

    // 0 ends up as an inner entry after its higher neighbours split and then leave.
    ASSERT_EQ(db->AddRecord(nullptr, 0, "n.cpp", 4), S_OK);
    for (uintptr_t k = 1; k <= 12; ++k)
        ASSERT_EQ(db->AddRecord(Addr(k), 0, nullptr, 5), S_OK);
    for (uintptr_t k = 12; k >= 1; --k) {
        ASSERT_EQ(db->RemoveRecord(Addr(k)), S_OK);
        ASSERT_EQ(CheckText(*db), "ok");
        ASSERT_NE(CMemoryDBAccess::Lookup(*db, nullptr), nullptr) << "after removing " << k;
    }
    EXPECT_EQ(Shape(db->Root()), "(0)");
    EXPECT_EQ(db->RemoveRecord(nullptr), S_OK);
    EXPECT_EQ(db->Root(), nullptr);

    // A record of 0 reported at destruction: the next database starts without one.
    ASSERT_EQ(db->AddRecord(nullptr, 0, "n.cpp", 6), S_OK);
    db.reset();
    FAKE::TakeMessages();
    db = std::make_unique<CMemoryDB>();
    EXPECT_EQ(db->RemoveRecord(nullptr), S_FALSE);
    ASSERT_EQ(db->AddRecord(nullptr, 0, nullptr, 7), S_OK);
    EXPECT_EQ(db->RemoveRecord(nullptr), S_OK);
    DestroyAndCheckFreed(db);
}

// ---- resizes ----

// A block resized where it lies keeps its record and the tree keeps its shape; the size, name
// and line are the new ones. A name held already is not copied, even when this record was
// the last user of a copy that is not the latest.
TEST_F(MemoryDbTest, ResizeInPlaceKeepsTheRecordAndTheTree)
{
    Blocks blocks(40);
    std::vector<size_t> order(40);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(4));
    auto db = std::make_unique<CMemoryDB>();
    for (size_t i : order)
        ASSERT_EQ(db->AddRecord(Addr(blocks.Key(i)), 4, i == 7 ? "only.cpp" : "r.cpp", 1), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(blocks.Key(0) - 16), 0, "latest.cpp", 1), S_OK);
    std::string shape = Shape(db->Root());
    long nNames = CMemoryDBAccess::Names(*db);
    for (size_t i : order) {
        void* pv = Addr(blocks.Key(i));
        const MemoryRecord* p = CMemoryDBAccess::Lookup(*db, pv);
        const char* pszFile = i == 7 ? "only.cpp" : i % 3 == 0 ? nullptr : "r.cpp";
        long n = FAKE::Requests();
        ASSERT_EQ(db->ResizeRecord(pv, pv, static_cast<int32_t>(i % 16), pszFile, static_cast<int32_t>(i)), S_OK);
        EXPECT_EQ(FAKE::Requests(), n);
        EXPECT_EQ(CMemoryDBAccess::Lookup(*db, pv), p);
        EXPECT_EQ(p->cbBlock, static_cast<int32_t>(i % 16));
        EXPECT_EQ(p->nLine, static_cast<int32_t>(i));
        EXPECT_EQ(p->pszFile == nullptr, pszFile == nullptr);
        if (pszFile != nullptr) {
            EXPECT_STREQ(p->pszFile, pszFile);
        }
        EXPECT_EQ(Shape(db->Root()), shape);
    }
    EXPECT_EQ(CMemoryDBAccess::Names(*db), nNames);
    DestroyAndCheckFreed(db);
}

// A block that moves takes its record along, and the tree changes exactly as removing the
// old address and adding the new one changes it: a twin database that does just that keeps
// the same shape over a random run through splits, borrows and merges.
TEST_F(MemoryDbTest, ResizeThatMovesIsRemoveThenAdd)
{
    Blocks blocks(600);
    std::mt19937 rng(11);
    std::vector<size_t> live, spare;
    for (size_t i = 0; i < 600; ++i)
        (i % 3 == 0 ? live : spare).push_back(i);
    std::shuffle(live.begin(), live.end(), rng);
    std::shuffle(spare.begin(), spare.end(), rng);
    auto db = std::make_unique<CMemoryDB>();
    auto twin = std::make_unique<CMemoryDB>();
    for (size_t i : live) {
        ASSERT_EQ(db->AddRecord(Addr(blocks.Key(i)), 16, "a.cpp", 1), S_OK);
        ASSERT_EQ(twin->AddRecord(Addr(blocks.Key(i)), 16, "a.cpp", 1), S_OK);
    }
    const char* pszBroken = nullptr;
    ASSERT_GE(CheckMemoryTree(db->Root(), &pszBroken), 4);
    const char* const kNames[] = {"a.cpp", "b.cpp", nullptr};
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        size_t iLive = rng() % live.size(), iSpare = rng() % spare.size();
        void* pvOld = Addr(blocks.Key(live[iLive]));
        void* pvNew = Addr(blocks.Key(spare[iSpare]));
        std::swap(live[iLive], spare[iSpare]);
        const char* pszFile = kNames[rng() % 3];
        int32_t cb = static_cast<int32_t>(rng() % 17);
        const MemoryRecord* p = CMemoryDBAccess::Lookup(*db, pvOld);
        ASSERT_EQ(db->ResizeRecord(pvOld, pvNew, cb, pszFile, step), S_OK);
        ASSERT_EQ(twin->RemoveRecord(pvOld), S_OK);
        ASSERT_EQ(twin->AddRecord(pvNew, cb, pszFile, step), S_OK);
        ASSERT_EQ(CheckText(*db), "ok");
        ASSERT_EQ(Shape(db->Root()), Shape(twin->Root()));
        EXPECT_EQ(CMemoryDBAccess::Lookup(*db, pvOld), nullptr);
        ASSERT_EQ(CMemoryDBAccess::Lookup(*db, pvNew), p);
        EXPECT_EQ(p->pvBlock, pvNew);
        EXPECT_EQ(p->cbBlock, cb);
        EXPECT_EQ(p->nLine, step);
    }
    // The same records, so the same report to the byte.
    db.reset();
    std::vector<std::string> fromResizes = FAKE::TakeMessages();
    twin.reset();
    EXPECT_EQ(fromResizes, FAKE::TakeMessages());
    EXPECT_EQ(FAKE::LiveBlocks(), m_nLiveAtStart);
}

// The corners, each against the results AddRecord and RemoveRecord give: an unrecorded old
// block (the null block among them), a new address recorded already, and the null address
// recorded and given up by a resize.
TEST_F(MemoryDbTest, ResizeCornersMatchRemoveThenAdd)
{
    struct Case {
        const char* name;
        std::vector<uintptr_t> keys; // recorded first, line 1
        uintptr_t from, to;
        HRESULT hr;
        const char* shape;
    };
    const Case kCases[] = {
        {"old unrecorded: an insertion", {10, 20}, 30, 40, S_OK, "(40,20,10)"},
        {"null unrecorded: an insertion", {10}, 0, 40, S_OK, "(40,10)"},
        {"old and new unrecorded, new taken", {10, 40}, 30, 40, S_FALSE, "(40,10)"},
        {"new recorded already: the old record goes", {10, 20, 40}, 20, 40, S_FALSE, "(40,10)"},
        {"from the null address", {0, 10}, 0, 30, S_OK, "(30,10)"},
        {"to the null address", {10, 20}, 20, 0, S_OK, "(10,0)"},
        {"null in place", {0, 10}, 0, 0, S_OK, "(10,0)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto db = std::make_unique<CMemoryDB>();
        for (uintptr_t k : c.keys)
            ASSERT_EQ(db->AddRecord(Addr(k), 0, "first.cpp", 1), S_OK);
        EXPECT_EQ(db->ResizeRecord(Addr(c.from), Addr(c.to), 0, "resized.cpp", 2), c.hr);
        EXPECT_EQ(Shape(db->Root()), c.shape);
        EXPECT_EQ(CheckText(*db), "ok");
        if (c.from != c.to) {
            EXPECT_EQ(CMemoryDBAccess::Lookup(*db, Addr(c.from)), nullptr);
        }
        const MemoryRecord* p = CMemoryDBAccess::Lookup(*db, Addr(c.to));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->nLine, c.hr == S_OK ? 2 : 1);
        // The shortcut for a null old block follows the record of the null address.
        bool bNull = std::find(c.keys.begin(), c.keys.end(), 0u) != c.keys.end();
        bool bNullAfter = c.to == 0 || (bNull && c.from != 0);
        EXPECT_EQ(db->RemoveRecord(nullptr), bNullAfter ? S_OK : S_FALSE);
        EXPECT_EQ(db->RemoveRecord(nullptr), S_FALSE);
        DestroyAndCheckFreed(db);
    }
}

// ---- the leak report ----

std::vector<std::string> Rows(const unsigned char* pb, int cb)
{
    std::vector<std::string> rows;
    AppendReportRows(&rows, pb, cb);
    return rows;
}

TEST_F(MemoryDbTest, EmptyDatabaseReportsNothing)
{
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(1), 0, "a", 1), S_OK);
    ASSERT_EQ(db->RemoveRecord(Addr(1)), S_OK);
    DestroyAndCheckFreed(db);
    EXPECT_TRUE(FAKE::TakeMessages().empty());
}

TEST_F(MemoryDbTest, ReportOfOneRecordCallByCall)
{
    unsigned char ab[40];
    for (int i = 0; i < 40; ++i)
        ab[i] = static_cast<unsigned char>(0xA0 + i * 7);
    struct Case {
        const char* pszFile;
        int32_t nLine;
        int32_t cb;
        const char* pszShownName;
        size_t nRowTexts; // row texts and line breaks
    };
    const Case kCases[] = {
        {"F", 12, 3, "F", 2},
        {nullptr, 7, 1, "UNKNOWN FILE", 2},
        {"", -5, 16, "", 2},
        {"src/%s%n%x.cpp", INT32_MIN, 17, "src/%s%n%x.cpp", 4},
        {"x", INT32_MAX, 32, "x", 4},
        {"zero.cpp", 0, 0, "zero.cpp", 0},
        {"neg.cpp", 1, -1, "neg.cpp", 0},
        {"\xc3\xa9t\xe9.cpp", 1, 20, "\xc3\xa9t\xe9.cpp", 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszShownName);
        auto db = std::make_unique<CMemoryDB>();
        ASSERT_EQ(db->AddRecord(ab, c.cb, c.pszFile, c.nLine), S_OK);
        DestroyAndCheckFreed(db);
        std::vector<std::string> expected = {
            ReportHeader(c.pszShownName, c.nLine, reinterpret_cast<uintptr_t>(ab), c.cb)};
        std::vector<std::string> rows = Rows(ab, c.cb);
        EXPECT_EQ(rows.size(), c.nRowTexts);
        expected.insert(expected.end(), rows.begin(), rows.end());
        EXPECT_EQ(FAKE::TakeMessages(), expected);
    }
}

TEST_F(MemoryDbTest, ReportRowsOfSeventeenBytes)
{
    unsigned char ab[17];
    for (int i = 0; i < 17; ++i)
        ab[i] = static_cast<unsigned char>(i == 16 ? 0xFF : i);
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(ab, 17, "r.c", 1), S_OK);
    DestroyAndCheckFreed(db);
    std::vector<std::string> messages = FAKE::TakeMessages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[1], "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ");
    EXPECT_EQ(messages[2], "\r\n");
    EXPECT_EQ(messages[3], "ff ");
    EXPECT_EQ(messages[4], "\r\n");
}

TEST_F(MemoryDbTest, ReportAddressesAndOrder)
{
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(0x1000), 0, "a", 1), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(0x3000), 0, "b", 2), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(0x2000), -4, "c", 3), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(0xabcdef), 0, "d", 4), S_OK);
    ASSERT_EQ(db->AddRecord(Addr(0), 0, nullptr, 0), S_OK);
    DestroyAndCheckFreed(db);
    std::vector<std::string> expected = {"d(4) Addr 0x00abcdef size 0\r\n", "b(2) Addr 0x00003000 size 0\r\n",
                                         "c(3) Addr 0x00002000 size -4\r\n", "a(1) Addr 0x00001000 size 0\r\n",
                                         "UNKNOWN FILE(0) Addr 0x00000000 size 0\r\n"};
    EXPECT_EQ(FAKE::TakeMessages(), expected);

    if (sizeof(void*) == 8) {
        db = std::make_unique<CMemoryDB>();
        ASSERT_EQ(db->AddRecord(Addr(static_cast<uintptr_t>(0x7f12345678abULL)), 0, "w", 1), S_OK);
        ASSERT_EQ(db->AddRecord(Addr(static_cast<uintptr_t>(0x123456789abcdef0ULL)), 0, "w", 2), S_OK);
        DestroyAndCheckFreed(db);
        expected = {"w(2) Addr 0x123456789abcdef0 size 0\r\n", "w(1) Addr 0x7f12345678ab size 0\r\n"};
        EXPECT_EQ(FAKE::TakeMessages(), expected);
    }
}

TEST_F(MemoryDbTest, ReportHeaderIsCutToItsBuffer)
{
    std::string name(10000, 'n');
    name[0] = '%';
    auto db = std::make_unique<CMemoryDB>();
    ASSERT_EQ(db->AddRecord(Addr(0x10), 0, name.c_str(), 1), S_OK);
    DestroyAndCheckFreed(db);
    std::vector<std::string> messages = FAKE::TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], name.substr(0, 4095));
}

TEST_F(MemoryDbTest, ReportOfATallTreeListsEveryRecordHighestFirst)
{
    std::vector<unsigned char> buf(4 * 600);
    auto db = std::make_unique<CMemoryDB>();
    std::vector<uintptr_t> keys;
    for (int i = 0; i < 600; ++i)
        keys.push_back(reinterpret_cast<uintptr_t>(&buf[i * 4]));
    std::vector<uintptr_t> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (uintptr_t k : order)
        ASSERT_EQ(db->AddRecord(Addr(k), 4, "t", 1), S_OK);
    DestroyAndCheckFreed(db);
    std::vector<std::string> messages = FAKE::TakeMessages();
    ASSERT_EQ(messages.size(), 600u * 3);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(messages[i * 3], ReportHeader("t", 1, keys[599 - i], 4));
}

TEST_F(MemoryDbTest, ReportHeaderNumbersAtTheirLimits)
{
    struct Case {
        uintptr_t addr;
        int32_t nLine;
        int32_t cb;
    };
    const Case kCases[] = {{0, INT32_MIN, INT32_MIN},
                           {1, INT32_MAX, 0},
                           {0x7fffffff, -1, -1},
                           {static_cast<uintptr_t>(-1), 0, -2147483647}};
    auto db = std::make_unique<CMemoryDB>();
    for (const Case& c : kCases)
        ASSERT_EQ(db->AddRecord(Addr(c.addr), c.cb, "n", c.nLine), S_OK);
    DestroyAndCheckFreed(db);
    std::vector<std::string> messages = FAKE::TakeMessages();
    ASSERT_EQ(messages.size(), 4u);
    // The C library's formatting of the written format is the oracle; highest address first.
    for (size_t i = 0; i < 4; ++i) {
        const Case& c = kCases[3 - i];
        char sz[128];
        snprintf(sz, sizeof(sz), "%s(%d) Addr 0x%08" PRIxPTR " size %d\r\n", "n", c.nLine, c.addr, c.cb);
        EXPECT_EQ(messages[i], sz);
    }
}

TEST_F(MemoryDbTest, UnloadGivesTheLockBackAndReportsInOneBracket)
{
    int nDeleted = FAKE::LocksDeleted();
    int nReports = FAKE::Reports();
    int nOutside = FAKE::MessagesOutsideReport();
    auto db = std::make_unique<CMemoryDB>();
    unsigned char ab[40] = {};
    ASSERT_EQ(db->AddRecord(ab, 40, "x", 1), S_OK);
    DestroyAndCheckFreed(db);
    EXPECT_EQ(FAKE::TakeMessages().size(), 1u + 3 * 2);
    EXPECT_EQ(FAKE::LocksDeleted(), nDeleted + 1);
    EXPECT_EQ(FAKE::Reports(), nReports + 1);
    EXPECT_EQ(FAKE::MessagesOutsideReport(), nOutside);
    EXPECT_EQ(FAKE::LockDepth(), 0);
}

// Windows at process exit: the other threads are gone, perhaps one inside a change of the
// tree, and perhaps one inside the heap. The report is the same; nothing is freed; the lock
// is kept for tracked calls from other modules' teardown.
TEST_F(MemoryDbTest, ReportWhenTheOtherThreadsHaveEnded)
{
    std::vector<unsigned char> buf(4 * 300);
    std::vector<uintptr_t> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back(reinterpret_cast<uintptr_t>(&buf[i * 4]));
    std::vector<uintptr_t> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));

    for (bool bOwnerEnded : {false, true}) {
        SCOPED_TRACE(bOwnerEnded ? "lock held by an ended thread" : "lock free");
        std::set<void*> before = FAKE::LiveSet();
        int nDeleted = FAKE::LocksDeleted();
        auto* pDb = new CMemoryDB;
        for (uintptr_t k : order)
            ASSERT_EQ(pDb->AddRecord(Addr(k), 4, "t", 1), S_OK);
        for (int i = 0; i < 300; i += 7)
            ASSERT_EQ(pDb->RemoveRecord(Addr(keys[i])), S_OK);
        size_t nOwned = FAKE::LiveSet().size() - before.size();
        ASSERT_EQ(static_cast<long>(nOwned), CMemoryDBAccess::Slabs(*pDb) + CMemoryDBAccess::Slabs(*pDb, true) +
                                                 CMemoryDBAccess::Names(*pDb));
        EXPECT_GE(CMemoryDBAccess::Slabs(*pDb, true), 2); // its nodes' slabs at least
        // A resize whose thread was ended: its block may be back with the heap already.
        pDb->NoteResizing(Addr(keys[150]));
        FAKE::TakeMessages();
        FAKE::SetOthersEnded(true, bOwnerEnded);
        pDb->~CMemoryDB();
        FAKE::SetOthersEnded(false, false);

        std::vector<std::string> expected;
        for (int i = 299; i >= 0; --i) {
            if (i % 7 == 0)
                continue;
            if (i == 150 && bOwnerEnded) {
                expected.push_back("kavra: a thread was ended while resizing a block; its record is left out\r\n");
                continue;
            }
            expected.push_back(ReportHeader("t", 1, keys[i], 4));
            AppendReportRows(&expected, &buf[i * 4], 4);
        }
        EXPECT_EQ(FAKE::TakeMessages(), expected);
        EXPECT_EQ(FAKE::LocksDeleted(), nDeleted);
        EXPECT_EQ(FAKE::LockDepth(), 0);

        // Nothing was given back, and what was kept was not touched; a late call starts anew.
        std::set<void*> after = FAKE::LiveSet();
        EXPECT_EQ(after.size(), before.size() + nOwned);
        EXPECT_EQ(pDb->AddRecord(Addr(keys[0]), 4, "late", 2), S_OK);
        EXPECT_EQ(pDb->RemoveRecord(Addr(keys[0])), S_OK);
        EXPECT_EQ(pDb->RemoveRecord(Addr(keys[1])), S_FALSE);
        for (void* pv : FAKE::LiveSet())
            if (before.count(pv) == 0)
                PlatFree(pv);
        ::operator delete(pDb); // destroyed above already
    }
}

} // namespace
