// SPDX-License-Identifier: MIT
#include "tracking/memory_db_check.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace KAVRA {

namespace {

// Addresses are compared as unsigned integers, the order I1 uses; C++ does not define a useful
// order for pointers into separate blocks.
inline uintptr_t KeyOf(const MemoryRecord* p) { return reinterpret_cast<uintptr_t>(p->pvBlock); }

// Bounds are records, not sentinel addresses: address 0 is a legal key. pUpper and pLower
// are the nearest entries above and below this subtree, or null where unbounded.
int CheckNode(const MemoryNode* pNode, bool bRoot, const MemoryRecord* pUpper, const MemoryRecord* pLower,
              const char** ppszBroken, long* pnRecords, std::vector<const MemoryRecord*>* pRecords)
{
    int n = pNode->nEntries;
    // Tested before anything else because n bounds every index below: a count above 4 would read
    // past aKeys and apEntries.
    if (n < (bRoot ? 1 : 2) || n > 4) {
        *ppszBroken = "I4 entry count";
        return -1;
    }
    for (int i = n; i < 4; ++i) {
        if (pNode->apEntries[i] != nullptr || pNode->aKeys[i] != 0) {
            *ppszBroken = "slot past the entries written";
            return -1;
        }
    }
    for (int i = 0; i < n; ++i) {
        const MemoryRecord* p = pNode->apEntries[i];
        if (p == nullptr) {
            *ppszBroken = "null entry";
            return -1;
        }
        if (pNode->aKeys[i] != KeyOf(p)) {
            *ppszBroken = "key beside the entry is not its address";
            return -1;
        }
        // Only neighbours are compared, which is enough for a strictly descending run.
        if (i > 0 && !(KeyOf(pNode->apEntries[i - 1]) > KeyOf(p))) {
            *ppszBroken = KeyOf(pNode->apEntries[i - 1]) == KeyOf(p) ? "I5 duplicate" : "I1 order within node";
            return -1;
        }
        // Both bounds are strict, so an address that repeats an ancestor's entry is reported here
        // as I2, not as I5.
        if ((pUpper != nullptr && !(KeyOf(p) < KeyOf(pUpper))) || (pLower != nullptr && !(KeyOf(p) > KeyOf(pLower)))) {
            *ppszBroken = "I2 order across children";
            return -1;
        }
    }
    *pnRecords += n;
    if (pRecords != nullptr)
        pRecords->insert(pRecords->end(), pNode->apEntries, pNode->apEntries + n);
    // Child 0 alone decides whether this is a leaf, and the loop holds the other slots to that.
    // With n = 2, an inner node must have children 0 to 2 set and 3 and 4 null; a leaf must have
    // all five null.
    bool bLeaf = pNode->apChildren[0] == nullptr;
    for (int i = 0; i < 5; ++i) {
        bool bInUse = i <= n;
        if ((pNode->apChildren[i] == nullptr) != (bLeaf || !bInUse)) {
            *ppszBroken = "I3 child slots";
            return -1;
        }
    }
    if (bLeaf)
        return 1;
    int nDepth = -1;
    // Child i lies between entries i-1 and i, and the outermost children inherit this node's own
    // bounds. Under entries 0x50 and 0x30, child 1 may hold 0x40 but neither 0x50 nor 0x30.
    for (int i = 0; i <= n; ++i) {
        const MemoryRecord* pUp = i == 0 ? pUpper : pNode->apEntries[i - 1];
        const MemoryRecord* pLow = i == n ? pLower : pNode->apEntries[i];
        int d = CheckNode(pNode->apChildren[i], false, pUp, pLow, ppszBroken, pnRecords, pRecords);
        if (d < 0)
            return -1;
        // Every child must report the same height, so comparing each with the one before proves I3
        // for the whole subtree.
        if (nDepth >= 0 && d != nDepth) {
            *ppszBroken = "I3 leaf depth";
            return -1;
        }
        nDepth = d;
    }
    return nDepth + 1;
}

// Returns the number of levels: 0 for an empty tree, 1 for a lone leaf, -1 when a rule is broken.
// After a failure *pnRecords counts only the nodes that passed their entry checks before the walk
// stopped.
int CheckTree(const MemoryNode* pRoot, const char** ppszBroken, long* pnRecords,
              std::vector<const MemoryRecord*>* pRecords)
{
    long nRecords = 0;
    *ppszBroken = nullptr;
    int d = pRoot == nullptr ? 0 : CheckNode(pRoot, true, nullptr, nullptr, ppszBroken, &nRecords, pRecords);
    if (pnRecords != nullptr)
        *pnRecords = nRecords;
    return d;
}

// True when the node on the spare list is zero but for its link.
bool IsZeroSpare(const MemoryNode* pNode)
{
    // memcmp also compares any padding between the members, so the model is cleared as raw bytes
    // rather than member by member.
    MemoryNode zero;
    memset(&zero, 0, sizeof(zero));
    zero.apChildren[0] = pNode->apChildren[0];
    return memcmp(&zero, pNode, sizeof(zero)) == 0;
}

} // namespace

// Checks the tree rules alone; the bookkeeping rules I7 to I10 need the database itself.
int CheckMemoryTree(const MemoryNode* pRoot, const char** ppszBroken, long* pnRecords)
{
    return CheckTree(pRoot, ppszBroken, pnRecords, nullptr);
}

namespace {

using Records = std::vector<const MemoryRecord*>;

// I7: the records per name copy; every copy a record names must be held. Null when it holds.
const char* CheckNames(const Records& records, const MemoryName* const* apNames, size_t nBuckets,
                       const MemoryName* pLastName)
{
    // Keyed by the pointer, not the text: two copies of an equal name count separately.
    std::unordered_map<const char*, uint32_t> named;
    for (const MemoryRecord* p : records)
        if (p->pszFile != nullptr)
            ++named[p->pszFile];
    size_t nHeld = 0;
    for (size_t i = 0; i < nBuckets; ++i) {
        for (const MemoryName* pName = apNames[i]; pName != nullptr; pName = pName->pNext) {
            auto it = named.find(pName->szText);
            uint32_t nRecords = it == named.end() ? 0 : it->second;
            if (nRecords != pName->nRecords)
                return "I7 a name copy's count is not its records'";
            if (nRecords == 0 && pName != pLastName)
                return "I7 an idle name copy other than the latest";
            // Counts the copies that have records. If records point at three texts and the buckets
            // hold two of them, 2 differs from 3 and the stray one shows.
            nHeld += nRecords != 0;
        }
    }
    return nHeld == named.size() ? nullptr : "I7 a record names a copy the database does not hold";
}

// I9, walked no further than the count allows, so a cycle cannot hang the check.
const char* CheckSpares(const MemoryNode* pSpare, long nCounted)
{
    long nSpare = 0;
    for (const MemoryNode* p = pSpare; p != nullptr; p = p->apChildren[0]) {
        // With a count of 2 and a longer or cyclic list, the walk stops at the third node, and 3
        // differs from 2 below.
        if (++nSpare > nCounted)
            break;
        if (!IsZeroSpare(p))
            return "I9 a spare node is not zeroed";
    }
    return nSpare == nCounted ? nullptr : "I9 spare count is not the spare list's length";
}

// I10: every record, in the tree or free, lies in a slab; each slot is marked as it is seen,
// so a free record also in the tree, or seen twice (a cycle), shows.
const char* CheckRecordSlots(const Records& records, Slab* pSlabs, const MemoryRecord* pFree)
{
    struct Span {
        const char* pbFirst;
        size_t iFirst; // of the slab's first record among all slabs' records
        int32_t nItems;
    };
    std::vector<Span> slabs;
    size_t nSlots = 0;
    for (Slab* p = pSlabs; p != nullptr; p = p->pNext) {
        // Every item of a slab gets a slot, including those never handed out.
        slabs.push_back({static_cast<const char*>(SlabItem(p, 0, sizeof(MemoryRecord))), nSlots, p->nItems});
        nSlots += static_cast<size_t>(p->nItems);
    }
    std::sort(slabs.begin(), slabs.end(), [](const Span& a, const Span& b) { return a.pbFirst < b.pbFirst; });
    std::vector<bool> seen(nSlots);
    auto see = [&](const MemoryRecord* pRecord) {
        const char* pb = reinterpret_cast<const char*>(pRecord);
        // Finds the first slab that starts beyond the record; only the one before it can contain
        // the address. This needs the spans sorted by address, while the chain runs newest first.
        auto it = std::upper_bound(slabs.begin(), slabs.end(), pb,
                                   [](const char* pbKey, const Span& span) { return pbKey < span.pbFirst; });
        if (it == slabs.begin())
            return false;
        const Span& span = *(it - 1);
        size_t off = static_cast<size_t>(pb - span.pbFirst);
        // Rejects a pointer into the middle of an item or past the slab's last one. With 24-byte
        // records, offset 48 is slot 2 and offset 50 is refused.
        if (off % sizeof(MemoryRecord) != 0 || off / sizeof(MemoryRecord) >= static_cast<size_t>(span.nItems))
            return false;
        size_t i = span.iFirst + off / sizeof(MemoryRecord);
        if (seen[i])
            return false;
        seen[i] = true;
        return true;
    };
    for (const MemoryRecord* p : records)
        if (!see(p))
            return "a record in the tree lies in no slab";
    // The marks left by the tree's records still stand here. see() runs before the link in pvBlock
    // is read, so a pointer outside the slabs is never followed and a cycle ends at its first
    // repeat.
    for (const MemoryRecord* p = pFree; p != nullptr; p = static_cast<const MemoryRecord*>(p->pvBlock))
        if (!see(p))
            return "I10 a free record is in the tree, twice on the list, or in no slab";
    return nullptr;
}

} // namespace

// Takes no lock itself, so the caller must keep other operations out while it runs. Returns the
// tree's depth, or -1 with *ppszBroken naming the first rule found broken.
int CheckMemoryDB(const CMemoryDB& db, const char** ppszBroken, long* pnRecords)
{
    Records records;
    // Runs first because the later checks rely on the records gathered from a sound tree.
    int nDepth = CheckTree(db.m_pRoot, ppszBroken, pnRecords, &records);
    if (nDepth < 0)
        return -1;
    const char* pszBroken = nullptr;
    if (db.m_pCurrent != nullptr || db.m_pSplitRight != nullptr || db.m_pSplitNew != nullptr)
        pszBroken = "scratch members left set between operations";
    if (pszBroken == nullptr)
        pszBroken = CheckNames(records, db.m_apNames, sizeof(db.m_apNames) / sizeof(db.m_apNames[0]), db.m_pLastName);
    bool bNull = std::any_of(records.begin(), records.end(), [](const MemoryRecord* p) { return p->pvBlock == nullptr; });
    if (pszBroken == nullptr && bNull != db.m_bNullRecorded)
        pszBroken = "I8 null-record flag";
    if (pszBroken == nullptr)
        pszBroken = CheckSpares(db.m_pSpare, db.m_nSpare);
    if (pszBroken == nullptr)
        pszBroken = CheckRecordSlots(records, db.m_recordSlabs.pSlabs, db.m_pFreeRecords);
    *ppszBroken = pszBroken;
    return pszBroken == nullptr ? nDepth : -1;
}

} // namespace KAVRA
