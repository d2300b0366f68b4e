// SPDX-License-Identifier: MIT
// The order of the tree's stores, step by step. The tracking code here is built with a hook
// at every step (support/step_hook.h); the hook walks what the report after the other threads
// were ended walks (every slot of every node reachable from the root, the split's two halves
// and the record in flight), as a thread ended at that step would leave them. At every step
// of random adds, removes and resizes, each record the tree held before the operation is
// reachable (but the one a removal takes out, once it is out), and no spare node and no
// freed record is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/db_access.h"
#include "support/fake_platform.h"

using namespace KAVRA;

namespace {

struct Watch {
    const CMemoryDB* pDb = nullptr;
    std::vector<const MemoryRecord*> earlier; // sorted: the tree's records before the operation
    const MemoryRecord* pLeaving = nullptr;   // a removal's target, which may go
    long nSteps = 0;
    std::string failure; // the first one seen
};
Watch g_watch;

void Walk(const MemoryNode* pNode, int nDepth, std::vector<const MemoryNode*>* pNodes,
          std::vector<const MemoryRecord*>* pRecords)
{
    if (pNode == nullptr || nDepth >= CMemoryDBAccess::MaxDepth())
        return;
    pNodes->push_back(pNode);
    for (int i = 0; i < 4; ++i) {
        Walk(pNode->apChildren[i], nDepth + 1, pNodes, pRecords);
        if (pNode->apEntries[i] != nullptr)
            pRecords->push_back(pNode->apEntries[i]);
    }
    Walk(pNode->apChildren[4], nDepth + 1, pNodes, pRecords);
}

// What the report would list and pass: sorted, duplicates kept out.
void Reachable(const CMemoryDB& db, std::vector<const MemoryNode*>* pNodes, std::vector<const MemoryRecord*>* pRecords)
{
    Walk(db.Root(), 0, pNodes, pRecords);
    Walk(CMemoryDBAccess::SplitNew(db), 0, pNodes, pRecords);
    Walk(CMemoryDBAccess::SplitRight(db), 0, pNodes, pRecords);
    if (CMemoryDBAccess::Current(db) != nullptr)
        pRecords->push_back(CMemoryDBAccess::Current(db));
    std::sort(pNodes->begin(), pNodes->end());
    pNodes->erase(std::unique(pNodes->begin(), pNodes->end()), pNodes->end());
    std::sort(pRecords->begin(), pRecords->end());
    pRecords->erase(std::unique(pRecords->begin(), pRecords->end()), pRecords->end());
}

std::string LookAtStep(const CMemoryDB& db)
{
    std::vector<const MemoryNode*> nodes;
    std::vector<const MemoryRecord*> records;
    Reachable(db, &nodes, &records);
    for (const MemoryRecord* p : g_watch.earlier)
        if (p != g_watch.pLeaving && !std::binary_search(records.begin(), records.end(), p))
            return "an earlier record is unreachable";
    for (const MemoryNode* p = CMemoryDBAccess::Spares(db); p != nullptr; p = p->apChildren[0])
        if (std::binary_search(nodes.begin(), nodes.end(), p))
            return "a spare node is reachable";
    for (const MemoryRecord* p = CMemoryDBAccess::FreeRecords(db); p != nullptr;
         p = static_cast<const MemoryRecord*>(p->pvBlock))
        if (std::binary_search(records.begin(), records.end(), p))
            return "a freed record is reachable";
    return "";
}

// Starts watching an operation on db: the records it holds now must stay reachable.
void Expect(const CMemoryDB& db, const MemoryRecord* pLeaving)
{
    std::vector<const MemoryNode*> nodes;
    g_watch.earlier.clear();
    Walk(db.Root(), 0, &nodes, &g_watch.earlier);
    std::sort(g_watch.earlier.begin(), g_watch.earlier.end());
    g_watch.pLeaving = pLeaving;
    g_watch.pDb = &db;
}

} // namespace

void KavraStepHook()
{
    if (g_watch.pDb == nullptr || !g_watch.failure.empty())
        return;
    ++g_watch.nSteps;
    std::string err = LookAtStep(*g_watch.pDb);
    if (!err.empty())
        g_watch.failure = err + " at step " + std::to_string(g_watch.nSteps);
}

namespace {

// Random adds, removes, resizes in place and moving resizes over a small address space, so
// that splits, borrows, merges and root changes are frequent; KAVRA_SEED=<n> replays a seed.
TEST(MemoryDbSteps, EveryStepKeepsEarlierRecordsAndHidesWhatWasGivenBack)
{
    std::vector<uint32_t> seeds = {1, 2, 3};
    if (const char* psz = getenv("KAVRA_SEED"))
        seeds = {static_cast<uint32_t>(strtoul(psz, nullptr, 10))};
    const char* const kNames[] = {nullptr, "a.cpp", "b.cpp"};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("KAVRA_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        auto db = std::make_unique<CMemoryDB>();
        std::map<uintptr_t, int32_t> model; // address, size
        g_watch = Watch();
        long nMoves = 0;
        for (int i = 0; i < 6000; ++i) {
            uintptr_t key = 8 * (1 + rng() % 400);
            int32_t cb = -static_cast<int32_t>(rng() % 100); // nothing for a report to read
            const char* pszFile = kNames[rng() % 3];
            bool bPresent = model.count(key) != 0;
            switch (rng() % 4) {
            case 0:
            case 1:
                Expect(*db, nullptr);
                ASSERT_EQ(db->AddRecord(Addr(key), cb, pszFile, i), bPresent ? S_FALSE : S_OK);
                model.emplace(key, cb);
                break;
            case 2:
                Expect(*db, CMemoryDBAccess::Lookup(*db, Addr(key)));
                ASSERT_EQ(db->RemoveRecord(Addr(key)), bPresent ? S_OK : S_FALSE);
                model.erase(key);
                break;
            default: {
                // To an address not recorded (the block moves), or where it lies.
                uintptr_t keyNew = key;
                if (rng() % 4 != 0) {
                    do
                        keyNew = 8 * (1 + rng() % 400);
                    while (model.count(keyNew) != 0);
                }
                Expect(*db, nullptr);
                ASSERT_EQ(db->ResizeRecord(Addr(key), Addr(keyNew), cb, pszFile, i), S_OK);
                model.erase(key);
                model[keyNew] = cb;
                nMoves += bPresent && keyNew != key;
            }
            }
            g_watch.pDb = nullptr;
            ASSERT_EQ(g_watch.failure, "") << "operation " << i;
            long nRecords = 0;
            ASSERT_EQ(CheckText(*db, &nRecords), "ok") << "operation " << i;
            ASSERT_EQ(nRecords, static_cast<long>(model.size()));
        }
        // The hook really ran through the edits: splits, merges and moves each take several.
        EXPECT_GT(g_watch.nSteps, 6000);
        EXPECT_GT(nMoves, 500);
        db.reset();
        FAKE::TakeMessages();
    }
}

} // namespace
