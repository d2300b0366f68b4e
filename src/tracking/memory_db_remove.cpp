// SPDX-License-Identifier: MIT
// Removal: delete the target's entry, then repair underflowing nodes on the way back up by
// borrowing from a sibling or merging with one. Nothing here allocates.
#include "tracking/memory_db.h"

namespace KAVRA {

namespace {

// Removes entry iPos and child iPos + 1 of pNode and clears the slots this frees. Spelled
// out: at most three slots move, and as a loop the compiler makes it a library call.
inline void CloseSlot(MemoryNode* pNode, int iPos)
{
    int n = pNode->nEntries;
    uintptr_t* pKey = pNode->aKeys;
    MemoryRecord** ppEntry = pNode->apEntries;
    MemoryNode** ppChild = pNode->apChildren;
    // From the bottom up, each slot copied before it is overwritten.
    if (n - iPos > 1) {
        pKey[iPos] = pKey[iPos + 1];
        ppEntry[iPos] = ppEntry[iPos + 1];
        ppChild[iPos + 1] = ppChild[iPos + 2];
        KAVRA_STEP();
    }
    if (n - iPos > 2) {
        pKey[iPos + 1] = pKey[iPos + 2];
        ppEntry[iPos + 1] = ppEntry[iPos + 2];
        ppChild[iPos + 2] = ppChild[iPos + 3];
        KAVRA_STEP();
    }
    if (n - iPos > 3) {
        pKey[iPos + 2] = pKey[iPos + 3];
        ppEntry[iPos + 2] = ppEntry[iPos + 3];
        ppChild[iPos + 3] = ppChild[iPos + 4];
        KAVRA_STEP();
    }
    ClearSlot(pNode, n - 1);
    pNode->nEntries = n - 1;
}

} // namespace

HRESULT CMemoryDB::RemoveRecord(void* pv)
{
    CLockGuard guard(&m_cs);
    if (pv == nullptr && !m_bNullRecorded)
        return S_FALSE;
    MemoryNode* pNode;
    int i;
    int nDepth = Descend(Key(pv), &pNode, &i);
    if (pNode == nullptr)
        return S_FALSE;
    FreeRecord(Detach(nDepth, pNode, i));
    return S_OK;
}

// Takes entry i of pNode, found by a recorded descent of nDepth levels, out of the tree and
// returns its record, which no node points at any more.
MemoryRecord* CMemoryDB::Detach(int nDepth, MemoryNode* pNode, int i)
{
    if (pNode->aKeys[i] == 0)
        m_bNullRecorded = false;
    m_bFreed = false;
    m_bUnderflow = false;
    MemoryRecord* pRecord = DeleteBelow(nDepth, pNode, i);
    if (m_bFreed && m_pRoot->nEntries == 0) {
        MemoryNode* pOld = m_pRoot;
        m_pRoot = pOld->apChildren[0];
        KAVRA_STEP();
        ReleaseNode(pOld);
    }
    return pRecord;
}

// Removes entry i of pNode, where the recorded descent of nDepth levels found the target,
// and repairs the tree on the way back up. From an inner node the path goes on down child
// i + 1's leftmost path to the successor, the next lower address, which takes the target's
// slot and leaves its own leaf. The target's record is returned, the successor's stays.
KAVRA_INLINE MemoryRecord* CMemoryDB::DeleteBelow(int nDepth, MemoryNode* pNode, int i)
{
    MemoryRecord* pRecord = pNode->apEntries[i];
    MemoryNode* pLeaf = pNode;
    if (pNode->apChildren[i + 1] != nullptr) {
        KAVRA_ASSERT(nDepth < kMaxDepth);
        m_apPath[nDepth] = pNode;
        m_aiPath[nDepth] = static_cast<int8_t>(i + 1);
        ++nDepth;
        pLeaf = pNode->apChildren[i + 1];
        while (pLeaf->apChildren[0] != nullptr) {
            KAVRA_ASSERT(nDepth < kMaxDepth);
            m_apPath[nDepth] = pLeaf;
            m_aiPath[nDepth] = 0;
            ++nDepth;
            pLeaf = pLeaf->apChildren[0];
        }
        pNode->aKeys[i] = pLeaf->aKeys[0];
        pNode->apEntries[i] = pLeaf->apEntries[0];
        i = 0;
    }
    m_bFreed = true;

    // Back up the path while the child just left holds a single entry.
    RemoveAt(pLeaf, i);
    for (int d = nDepth - 1; d >= 0 && m_bUnderflow; --d)
        FixUnderflow(m_apPath[d], m_aiPath[d]);
    m_bUnderflow = false;
    // Freed by the caller once no node points at it any more, so the tree never holds freed
    // memory.
    KAVRA_STEP();
    return pRecord;
}

KAVRA_INLINE HRESULT CMemoryDB::RemoveAt(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(iPos >= 0 && iPos < pNode->nEntries);
    CloseSlot(pNode, iPos);
    m_bUnderflow = pNode->nEntries < 2;
    return 0;
}

// Repairs child iPos of pNode, which holds one entry. The left sibling is preferred; the
// right one is consulted only for child 0.
HRESULT CMemoryDB::FixUnderflow(MemoryNode* pNode, int iPos)
{
    m_bUnderflow = false;
    if (iPos > 0) {
        if (pNode->apChildren[iPos - 1]->nEntries > 2)
            return BorrowFromLeft(pNode, iPos);
        return MergeWithLeft(pNode, iPos);
    }
    if (pNode->apChildren[1]->nEntries > 2)
        return BorrowFromRight(pNode, 1);
    return MergeWithLeft(pNode, 1);
}

HRESULT CMemoryDB::BorrowFromLeft(MemoryNode* pNode, int iPos)
{
    MemoryNode* pTarget = pNode->apChildren[iPos];
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    int nTarget = pTarget->nEntries;
    int nLeft = pLeft->nEntries;
    KAVRA_ASSERT(nTarget < 4 && nLeft > 2);

    uintptr_t* pKey = pTarget->aKeys;
    MemoryRecord** ppEntry = pTarget->apEntries;
    MemoryNode** ppChild = pTarget->apChildren;
    ppChild[nTarget + 1] = ppChild[nTarget];
    KAVRA_STEP();
    if (nTarget > 2) {
        pKey[3] = pKey[2];
        ppEntry[3] = ppEntry[2];
        ppChild[3] = ppChild[2];
        KAVRA_STEP();
    }
    if (nTarget > 1) {
        pKey[2] = pKey[1];
        ppEntry[2] = ppEntry[1];
        ppChild[2] = ppChild[1];
        KAVRA_STEP();
    }
    if (nTarget > 0) {
        pKey[1] = pKey[0];
        ppEntry[1] = ppEntry[0];
        ppChild[1] = ppChild[0];
        KAVRA_STEP();
    }
    pKey[0] = pNode->aKeys[iPos - 1];
    ppEntry[0] = pNode->apEntries[iPos - 1];
    pTarget->nEntries = nTarget + 1;
    KAVRA_STEP();

    pNode->aKeys[iPos - 1] = pLeft->aKeys[nLeft - 1];
    pNode->apEntries[iPos - 1] = pLeft->apEntries[nLeft - 1];
    pTarget->apChildren[0] = pLeft->apChildren[nLeft];
    KAVRA_STEP();
    ClearSlot(pLeft, nLeft - 1);
    pLeft->nEntries = nLeft - 1;
    return 0;
}

HRESULT CMemoryDB::BorrowFromRight(MemoryNode* pNode, int iPos)
{
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    MemoryNode* pRight = pNode->apChildren[iPos];
    int nLeft = pLeft->nEntries;
    KAVRA_ASSERT(nLeft < 4 && pRight->nEntries > 2);

    pLeft->aKeys[nLeft] = pNode->aKeys[iPos - 1];
    pLeft->apEntries[nLeft] = pNode->apEntries[iPos - 1];
    pLeft->apChildren[nLeft + 1] = pRight->apChildren[0];
    pLeft->nEntries = nLeft + 1;
    KAVRA_STEP();

    pNode->aKeys[iPos - 1] = pRight->aKeys[0];
    pNode->apEntries[iPos - 1] = pRight->apEntries[0];
    KAVRA_STEP();

    pRight->apChildren[0] = pRight->apChildren[1];
    KAVRA_STEP();
    CloseSlot(pRight, 0);
    return 0;
}

// Joins child iPos, the separator iPos - 1 and child iPos - 1 into child iPos - 1. Always
// fits: 2 + 1 + 1 entries. The emptied right node is released.
HRESULT CMemoryDB::MergeWithLeft(MemoryNode* pNode, int iPos)
{
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    MemoryNode* pRight = pNode->apChildren[iPos];
    int nLeft = pLeft->nEntries;
    int nRight = pRight->nEntries;
    KAVRA_ASSERT(nLeft > 0 && nRight <= 2 && nLeft + 1 + nRight <= 4);

    uintptr_t* pKey = pLeft->aKeys;
    MemoryRecord** ppEntry = pLeft->apEntries;
    MemoryNode** ppChild = pLeft->apChildren;
    pKey[nLeft] = pNode->aKeys[iPos - 1];
    ppEntry[nLeft] = pNode->apEntries[iPos - 1];
    ppChild[nLeft + 1] = pRight->apChildren[0];
    ++nLeft;
    if (nRight > 0) {
        pKey[nLeft] = pRight->aKeys[0];
        ppEntry[nLeft] = pRight->apEntries[0];
        ppChild[nLeft + 1] = pRight->apChildren[1];
    }
    if (nRight > 1) {
        pKey[nLeft + 1] = pRight->aKeys[1];
        ppEntry[nLeft + 1] = pRight->apEntries[1];
        ppChild[nLeft + 2] = pRight->apChildren[2];
    }
    pLeft->nEntries = nLeft + nRight;
    KAVRA_STEP();

    CloseSlot(pNode, iPos - 1);
    m_bUnderflow = pNode->nEntries < 2;
    KAVRA_STEP();

    ReleaseNode(pRight);
    return 0;
}

} // namespace KAVRA
