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
    if (m_pRoot == nullptr)
        GiveBackSlabs();
    return S_OK;
}

// Takes entry i of pNode, found by a recorded descent of nDepth levels, out of the tree and
// returns its record, which no node points at any more.
MemoryRecord* CMemoryDB::Detach(int nDepth, MemoryNode* pNode, int i)
{
    if (pNode->aKeys[i] == 0)
        m_bNullRecorded = false;
    MemoryRecord* pRecord = DeleteBelow(nDepth, pNode, i);
    // The root alone may underflow to no entries: its one child, if any, becomes the root.
    if (m_pRoot->nEntries == 0) {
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

    // Back up the path while the child just left holds a single entry.
    bool bUnderflow = RemoveAt(pLeaf, i);
    for (int d = nDepth - 1; d >= 0 && bUnderflow; --d)
        bUnderflow = FixUnderflow(m_apPath[d], m_aiPath[d]);
    // Freed by the caller once no node points at it any more, so the tree never holds freed
    // memory.
    KAVRA_STEP();
    return pRecord;
}

// Removes entry iPos of pNode; true when the node is left with fewer than two entries.
KAVRA_INLINE bool CMemoryDB::RemoveAt(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(iPos >= 0 && iPos < pNode->nEntries);
    CloseSlot(pNode, iPos);
    return pNode->nEntries < 2;
}

// Repairs child iPos of pNode, which holds one entry. The left sibling is preferred; the
// right one is consulted only for child 0. True when pNode is left underflowing in turn.
bool CMemoryDB::FixUnderflow(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(pNode->apChildren[iPos]->nEntries == 1);
    if (iPos > 0) {
        if (pNode->apChildren[iPos - 1]->nEntries > 2) {
            BorrowFromLeft(pNode, iPos);
            return false;
        }
        return MergeWithLeft(pNode, iPos);
    }
    if (pNode->apChildren[1]->nEntries > 2) {
        BorrowFromRight(pNode, 1);
        return false;
    }
    return MergeWithLeft(pNode, 1);
}

// Child iPos holds one entry and its left sibling three or four: the separator moves down
// to the front of the child, and the sibling's last entry up in its place.
void CMemoryDB::BorrowFromLeft(MemoryNode* pNode, int iPos)
{
    MemoryNode* pTarget = pNode->apChildren[iPos];
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    int nLeft = pLeft->nEntries;
    KAVRA_ASSERT(pTarget->nEntries == 1 && (nLeft == 3 || nLeft == 4));

    uintptr_t* pKey = pTarget->aKeys;
    MemoryRecord** ppEntry = pTarget->apEntries;
    MemoryNode** ppChild = pTarget->apChildren;
    ppChild[2] = ppChild[1];
    KAVRA_STEP();
    pKey[1] = pKey[0];
    ppEntry[1] = ppEntry[0];
    ppChild[1] = ppChild[0];
    KAVRA_STEP();
    pKey[0] = pNode->aKeys[iPos - 1];
    ppEntry[0] = pNode->apEntries[iPos - 1];
    pTarget->nEntries = 2;
    KAVRA_STEP();

    pNode->aKeys[iPos - 1] = pLeft->aKeys[nLeft - 1];
    pNode->apEntries[iPos - 1] = pLeft->apEntries[nLeft - 1];
    pTarget->apChildren[0] = pLeft->apChildren[nLeft];
    KAVRA_STEP();
    ClearSlot(pLeft, nLeft - 1);
    pLeft->nEntries = nLeft - 1;
}

// Child iPos - 1 holds one entry and child iPos three or four: the separator moves down to
// the end of the left one, and the right one's first entry up in its place.
void CMemoryDB::BorrowFromRight(MemoryNode* pNode, int iPos)
{
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    MemoryNode* pRight = pNode->apChildren[iPos];
    KAVRA_ASSERT(pLeft->nEntries == 1 && (pRight->nEntries == 3 || pRight->nEntries == 4));

    pLeft->aKeys[1] = pNode->aKeys[iPos - 1];
    pLeft->apEntries[1] = pNode->apEntries[iPos - 1];
    pLeft->apChildren[2] = pRight->apChildren[0];
    pLeft->nEntries = 2;
    KAVRA_STEP();

    pNode->aKeys[iPos - 1] = pRight->aKeys[0];
    pNode->apEntries[iPos - 1] = pRight->apEntries[0];
    KAVRA_STEP();

    pRight->apChildren[0] = pRight->apChildren[1];
    KAVRA_STEP();
    CloseSlot(pRight, 0);
}

// Joins child iPos, the separator iPos - 1 and child iPos - 1 into child iPos - 1: one of
// the two children holds one entry and the other two, so the result holds four. The emptied
// right node is released. True when pNode is left with fewer than two entries.
bool CMemoryDB::MergeWithLeft(MemoryNode* pNode, int iPos)
{
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    MemoryNode* pRight = pNode->apChildren[iPos];
    int nLeft = pLeft->nEntries;
    int nRight = pRight->nEntries;
    KAVRA_ASSERT((nLeft == 1 && nRight == 2) || (nLeft == 2 && nRight == 1));

    uintptr_t* pKey = pLeft->aKeys;
    MemoryRecord** ppEntry = pLeft->apEntries;
    MemoryNode** ppChild = pLeft->apChildren;
    pKey[nLeft] = pNode->aKeys[iPos - 1];
    ppEntry[nLeft] = pNode->apEntries[iPos - 1];
    ppChild[nLeft + 1] = pRight->apChildren[0];
    pKey[nLeft + 1] = pRight->aKeys[0];
    ppEntry[nLeft + 1] = pRight->apEntries[0];
    ppChild[nLeft + 2] = pRight->apChildren[1];
    if (nRight == 2) {
        pKey[3] = pRight->aKeys[1];
        ppEntry[3] = pRight->apEntries[1];
        ppChild[4] = pRight->apChildren[2];
    }
    pLeft->nEntries = 4;
    KAVRA_STEP();

    CloseSlot(pNode, iPos - 1);
    bool bUnderflow = pNode->nEntries < 2;
    KAVRA_STEP();

    ReleaseNode(pRight);
    return bUnderflow;
}

} // namespace KAVRA
