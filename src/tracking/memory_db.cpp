// Construction, lookup, record and node management, and insertion.
#include "tracking/memory_db.h"

#include <string.h>

namespace KAVRA {

namespace {

inline uintptr_t Key(const void* pv) { return reinterpret_cast<uintptr_t>(pv); }
inline uintptr_t KeyOf(const MemoryRecord* pRecord) { return Key(pRecord->pvBlock); }

// First position whose address is at or below the key: the key's slot or the child to take.
inline int SearchNode(const MemoryNode* pNode, uintptr_t key)
{
    int i = 0;
    while (i < pNode->nEntries && KeyOf(pNode->apEntries[i]) > key)
        ++i;
    return i;
}

} // namespace

CMemoryDB::CMemoryDB()
    : m_pRoot(nullptr), m_pCurrent(nullptr), m_bPlaced(false), m_bFreed(false), m_bUnderflow(false),
      m_pSplitRight(nullptr), m_nSpare(0)
{
    PlatInitLock(&m_cs);
}

MemoryRecord* CMemoryDB::Lookup(void* pv)
{
    uintptr_t key = Key(pv);
    for (MemoryNode* pNode = m_pRoot; pNode != nullptr;) {
        int i = SearchNode(pNode, key);
        if (i < pNode->nEntries && KeyOf(pNode->apEntries[i]) == key)
            return pNode->apEntries[i];
        pNode = pNode->apChildren[i];
    }
    return nullptr;
}

MemoryRecord* CMemoryDB::NewRecord(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    CLockGuard guard(&m_cs);
    MemoryRecord* pRecord = static_cast<MemoryRecord*>(PlatMalloc(sizeof(MemoryRecord)));
    if (pRecord == nullptr)
        return nullptr;
    pRecord->pvBlock = pv;
    pRecord->cbBlock = cb;
    pRecord->pszFile = nullptr;
    pRecord->nLine = nLine;
    if (pszFile != nullptr) {
        size_t cbName = strlen(pszFile) + 1;
        char* pszCopy = static_cast<char*>(PlatMalloc(cbName));
        if (pszCopy == nullptr) {
            PlatFree(pRecord);
            return nullptr;
        }
        memcpy(pszCopy, pszFile, cbName);
        pRecord->pszFile = pszCopy;
    }
    return pRecord;
}

void CMemoryDB::FreeRecord(MemoryRecord* pRecord)
{
    if (pRecord == nullptr)
        return;
    PlatFree(pRecord->pszFile);
    PlatFree(pRecord);
}

MemoryNode* CMemoryDB::NewNode()
{
    if (m_nSpare > 0)
        return m_apSpare[--m_nSpare];
    MemoryNode* pNode = static_cast<MemoryNode*>(PlatMalloc(sizeof(MemoryNode)));
    if (pNode != nullptr)
        memset(pNode, 0, sizeof(MemoryNode));
    return pNode;
}

void CMemoryDB::ReleaseNode(MemoryNode* pNode)
{
    if (m_nSpare < kSpareKeep) {
        memset(pNode, 0, sizeof(MemoryNode));
        m_apSpare[m_nSpare++] = pNode;
        return;
    }
    PlatFree(pNode);
}

// Tops the reserve up to nNeeded nodes. On failure the nodes already obtained stay in the
// reserve for a later call; the tree is untouched either way.
bool CMemoryDB::ReserveNodes(int nNeeded)
{
    if (nNeeded > kSpareCap)
        return false;
    while (m_nSpare < nNeeded) {
        MemoryNode* pNode = static_cast<MemoryNode*>(PlatMalloc(sizeof(MemoryNode)));
        if (pNode == nullptr)
            return false;
        memset(pNode, 0, sizeof(MemoryNode));
        m_apSpare[m_nSpare++] = pNode;
    }
    return true;
}

HRESULT CMemoryDB::AddRecord(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    CLockGuard guard(&m_cs);

    // One descent is both the duplicate check and the count of nodes this insertion can
    // take: one per full node in the run of full nodes that ends at the leaf, plus a new
    // root when that run reaches the top (or when the tree is empty).
    uintptr_t key = Key(pv);
    int nFullRun = 0;
    bool bAllFull = true;
    for (MemoryNode* pNode = m_pRoot; pNode != nullptr;) {
        int i = SearchNode(pNode, key);
        if (i < pNode->nEntries && KeyOf(pNode->apEntries[i]) == key)
            return S_FALSE;
        if (pNode->nEntries == 4) {
            ++nFullRun;
        } else {
            nFullRun = 0;
            bAllFull = false;
        }
        pNode = pNode->apChildren[i];
    }
    if (!ReserveNodes(nFullRun + (bAllFull ? 1 : 0)))
        return E_OUTOFMEMORY;

    m_pCurrent = NewRecord(pv, cb, pszFile, nLine);
    if (m_pCurrent == nullptr)
        return E_OUTOFMEMORY;

    HRESULT hr = InsertBelow(m_pRoot);
    KAVRA_ASSERT(hr >= 0);
    if (hr < 0)
        return hr;
    if (!m_bPlaced) {
        MemoryNode* pRoot = NewNode();
        KAVRA_ASSERT(pRoot != nullptr);
        if (pRoot == nullptr)
            return E_OUTOFMEMORY;
        pRoot->nEntries = 1;
        pRoot->apEntries[0] = m_pCurrent;
        pRoot->apChildren[0] = m_pRoot;
        pRoot->apChildren[1] = m_pSplitRight;
        m_pRoot = pRoot;
    }
    m_pCurrent = nullptr;
    m_pSplitRight = nullptr;
    return S_OK;
}

// Inserts m_pCurrent into the subtree at pNode. m_bPlaced false on return means the level
// above must still insert m_pCurrent, with m_pSplitRight as the child to its right.
HRESULT CMemoryDB::InsertBelow(MemoryNode* pNode)
{
    if (pNode == nullptr) {
        m_bPlaced = false;
        m_pSplitRight = nullptr;
        return 1;
    }
    int i = SearchNode(pNode, KeyOf(m_pCurrent));
    HRESULT hr = InsertBelow(pNode->apChildren[i]);
    if (hr < 0 || m_bPlaced)
        return hr;
    if (pNode->nEntries < 4) {
        InsertAt(pNode, i);
        m_bPlaced = true;
        return 0;
    }
    hr = SplitNode(pNode, i);
    m_bPlaced = false;
    return hr;
}

HRESULT CMemoryDB::InsertAt(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(pNode->nEntries < 4 && iPos >= 0 && iPos <= pNode->nEntries);
    for (int j = pNode->nEntries; j > iPos; --j) {
        pNode->apEntries[j] = pNode->apEntries[j - 1];
        pNode->apChildren[j + 1] = pNode->apChildren[j];
    }
    pNode->apEntries[iPos] = m_pCurrent;
    pNode->apChildren[iPos + 1] = m_pSplitRight;
    ++pNode->nEntries;
    return 0;
}

// Splits the full pNode while m_pCurrent waits to enter at iPos. On success the median is in
// m_pCurrent and the new right half in m_pSplitRight, for the level above to insert.
HRESULT CMemoryDB::SplitNode(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(pNode->nEntries == 4 && iPos >= 0 && iPos <= 4);
    int m = iPos > 2 ? 3 : 2;
    MemoryNode* pRight = NewNode();
    if (pRight == nullptr)
        return E_OUTOFMEMORY;

    for (int j = m; j < 4; ++j) {
        pRight->apEntries[j - m] = pNode->apEntries[j];
        pRight->apChildren[j - m + 1] = pNode->apChildren[j + 1];
        pNode->apEntries[j] = nullptr;
        pNode->apChildren[j + 1] = nullptr;
    }
    pRight->nEntries = 4 - m;
    pNode->nEntries = m;

    HRESULT hr = iPos <= 2 ? InsertAt(pNode, iPos) : InsertAt(pRight, iPos - m);
    if (hr >= 0) {
        int n = pNode->nEntries;
        m_pCurrent = pNode->apEntries[n - 1];
        pRight->apChildren[0] = pNode->apChildren[n];
        pNode->apEntries[n - 1] = nullptr;
        pNode->apChildren[n] = nullptr;
        pNode->nEntries = n - 1;
        m_pSplitRight = pRight;
    }
    return hr;
}

} // namespace KAVRA
