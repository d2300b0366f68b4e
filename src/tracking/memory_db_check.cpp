// SPDX-License-Identifier: MIT
#include "tracking/memory_db_check.h"

namespace KAVRA {

namespace {

inline uintptr_t KeyOf(const MemoryRecord* p) { return reinterpret_cast<uintptr_t>(p->pvBlock); }

// Bounds are records, not sentinel addresses: address 0 is a legal key. pUpper and pLower
// are the nearest entries above and below this subtree, or null where unbounded.
int CheckNode(const MemoryNode* pNode, bool bRoot, const MemoryRecord* pUpper, const MemoryRecord* pLower,
              const char** ppszBroken, long* pnRecords)
{
    int n = pNode->nEntries;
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
        if (i > 0 && !(KeyOf(pNode->apEntries[i - 1]) > KeyOf(p))) {
            *ppszBroken = KeyOf(pNode->apEntries[i - 1]) == KeyOf(p) ? "I5 duplicate" : "I1 order within node";
            return -1;
        }
        if ((pUpper != nullptr && !(KeyOf(p) < KeyOf(pUpper))) || (pLower != nullptr && !(KeyOf(p) > KeyOf(pLower)))) {
            *ppszBroken = "I2 order across children";
            return -1;
        }
    }
    *pnRecords += n;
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
    for (int i = 0; i <= n; ++i) {
        const MemoryRecord* pUp = i == 0 ? pUpper : pNode->apEntries[i - 1];
        const MemoryRecord* pLow = i == n ? pLower : pNode->apEntries[i];
        int d = CheckNode(pNode->apChildren[i], false, pUp, pLow, ppszBroken, pnRecords);
        if (d < 0)
            return -1;
        if (nDepth >= 0 && d != nDepth) {
            *ppszBroken = "I3 leaf depth";
            return -1;
        }
        nDepth = d;
    }
    return nDepth + 1;
}

} // namespace

int CheckMemoryTree(const MemoryNode* pRoot, const char** ppszBroken, long* pnRecords)
{
    long nRecords = 0;
    *ppszBroken = nullptr;
    int d = pRoot == nullptr ? 0 : CheckNode(pRoot, true, nullptr, nullptr, ppszBroken, &nRecords);
    if (pnRecords != nullptr)
        *pnRecords = nRecords;
    return d;
}

} // namespace KAVRA
