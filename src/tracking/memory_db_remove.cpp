// Removal: delete the target's entry, then repair underflowing nodes on the way back up by
// borrowing from a sibling or merging with one. Nothing here allocates.
#include "tracking/memory_db.h"

namespace KAVRA {

namespace {

inline uintptr_t KeyOf(const MemoryRecord* pRecord) { return reinterpret_cast<uintptr_t>(pRecord->pvBlock); }

} // namespace

HRESULT CMemoryDB::RemoveRecord(void* pv)
{
    CLockGuard guard(&m_cs);
    m_pCurrent = Lookup(pv);
    if (m_pCurrent == nullptr)
        return S_FALSE;
    m_bFreed = false;
    m_bUnderflow = false;
    HRESULT hr = DeleteBelow(m_pRoot);
    if (hr >= 0 && m_bFreed && m_pRoot->nEntries == 0) {
        MemoryNode* pOld = m_pRoot;
        m_pRoot = pOld->apChildren[0];
        ReleaseNode(pOld);
    }
    m_pCurrent = nullptr;
    return hr;
}

// Removes the address of m_pCurrent from the subtree at pNode; m_bUnderflow on return says
// that pNode fell below two entries and its parent must repair it.
HRESULT CMemoryDB::DeleteBelow(MemoryNode* pNode)
{
    if (pNode == nullptr)
        return 0;
    uintptr_t key = KeyOf(m_pCurrent);
    int i = 0;
    while (i < pNode->nEntries && KeyOf(pNode->apEntries[i]) > key)
        ++i;

    if (i < pNode->nEntries && KeyOf(pNode->apEntries[i]) == key) {
        if (!m_bFreed) {
            FreeRecord(pNode->apEntries[i]);
            m_bFreed = true;
        }
        MemoryNode* pRight = pNode->apChildren[i + 1];
        if (pRight == nullptr)
            return RemoveAt(pNode, i);
        // The successor, the next lower address, is entry 0 of the leftmost leaf to the right;
        // it takes the slot, and its old leaf entry is removed without freeing its record.
        MemoryNode* pLeaf = pRight;
        while (pLeaf->apChildren[0] != nullptr)
            pLeaf = pLeaf->apChildren[0];
        pNode->apEntries[i] = pLeaf->apEntries[0];
        m_pCurrent = pLeaf->apEntries[0];
        HRESULT hr = DeleteBelow(pRight);
        if (hr < 0 || !m_bUnderflow)
            return hr;
        return FixUnderflow(pNode, i + 1);
    }

    HRESULT hr = DeleteBelow(pNode->apChildren[i]);
    if (hr < 0 || !m_bUnderflow)
        return hr;
    return FixUnderflow(pNode, i);
}

HRESULT CMemoryDB::RemoveAt(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(iPos >= 0 && iPos < pNode->nEntries);
    int n = pNode->nEntries;
    for (int j = iPos + 1; j < n; ++j) {
        pNode->apEntries[j - 1] = pNode->apEntries[j];
        pNode->apChildren[j] = pNode->apChildren[j + 1];
    }
    pNode->apEntries[n - 1] = nullptr;
    pNode->apChildren[n] = nullptr;
    pNode->nEntries = n - 1;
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

    pTarget->apChildren[nTarget + 1] = pTarget->apChildren[nTarget];
    for (int j = nTarget; j > 0; --j) {
        pTarget->apEntries[j] = pTarget->apEntries[j - 1];
        pTarget->apChildren[j] = pTarget->apChildren[j - 1];
    }
    pTarget->apEntries[0] = pNode->apEntries[iPos - 1];
    pTarget->nEntries = nTarget + 1;

    pNode->apEntries[iPos - 1] = pLeft->apEntries[nLeft - 1];
    pTarget->apChildren[0] = pLeft->apChildren[nLeft];
    pLeft->apEntries[nLeft - 1] = nullptr;
    pLeft->apChildren[nLeft] = nullptr;
    pLeft->nEntries = nLeft - 1;
    return 0;
}

HRESULT CMemoryDB::BorrowFromRight(MemoryNode* pNode, int iPos)
{
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    MemoryNode* pRight = pNode->apChildren[iPos];
    int nLeft = pLeft->nEntries;
    int nRight = pRight->nEntries;
    KAVRA_ASSERT(nLeft < 4 && nRight > 2);

    pLeft->apEntries[nLeft] = pNode->apEntries[iPos - 1];
    pLeft->apChildren[nLeft + 1] = pRight->apChildren[0];
    pLeft->nEntries = nLeft + 1;

    pNode->apEntries[iPos - 1] = pRight->apEntries[0];

    pRight->apChildren[0] = pRight->apChildren[1];
    --nRight;
    for (int k = 1; k <= nRight; ++k) {
        pRight->apEntries[k - 1] = pRight->apEntries[k];
        pRight->apChildren[k] = pRight->apChildren[k + 1];
    }
    pRight->apEntries[nRight] = nullptr;
    pRight->apChildren[nRight + 1] = nullptr;
    pRight->nEntries = nRight;
    return 0;
}

// Joins child iPos, the separator iPos - 1 and child iPos - 1 into child iPos - 1. Always
// fits: 2 + 1 + 1 entries. The emptied right node is released.
HRESULT CMemoryDB::MergeWithLeft(MemoryNode* pNode, int iPos)
{
    MemoryNode* pLeft = pNode->apChildren[iPos - 1];
    MemoryNode* pRight = pNode->apChildren[iPos];
    int nLeft = pLeft->nEntries;
    KAVRA_ASSERT(nLeft + 1 + pRight->nEntries <= 4);

    pLeft->apEntries[nLeft] = pNode->apEntries[iPos - 1];
    pLeft->apChildren[nLeft + 1] = pRight->apChildren[0];
    ++nLeft;
    for (int k = 0; k < pRight->nEntries; ++k) {
        pLeft->apEntries[nLeft] = pRight->apEntries[k];
        pLeft->apChildren[nLeft + 1] = pRight->apChildren[k + 1];
        ++nLeft;
    }
    pLeft->nEntries = nLeft;

    int n = pNode->nEntries;
    for (int j = iPos; j < n; ++j) {
        pNode->apEntries[j - 1] = pNode->apEntries[j];
        pNode->apChildren[j] = pNode->apChildren[j + 1];
    }
    pNode->apEntries[n - 1] = nullptr;
    pNode->apChildren[n] = nullptr;
    pNode->nEntries = n - 1;
    m_bUnderflow = pNode->nEntries < 2;

    ReleaseNode(pRight);
    return 0;
}

} // namespace KAVRA
