// SPDX-License-Identifier: MIT
// Construction, lookup, record and node management, and insertion.
#include "tracking/memory_db.h"

#include <stddef.h>
#include <string.h>

namespace KAVRA {

namespace {

// The caller's text equals the copy's, terminator included. strncmp stops at the first
// difference, so it reads no further into the caller's text than strcmp would.
inline bool SameText(const MemoryName* pName, const char* psz)
{
    return strncmp(pName->szText, psz, pName->cbText + 1) == 0;
}

inline MemoryName* NameOf(char* pszText)
{
    return reinterpret_cast<MemoryName*>(pszText - offsetof(MemoryName, szText));
}

inline size_t SlabBytes(int32_t nItems, size_t cbItem) { return kSlabHeader + static_cast<size_t>(nItems) * cbItem; }

} // namespace

void* SlabItem(Slab* pSlab, int32_t i, size_t cbItem)
{
    return reinterpret_cast<char*>(pSlab) + kSlabHeader + static_cast<size_t>(i) * cbItem;
}

namespace {

// The next item never handed out, from a new slab when the newest is used up; null when that
// slab is refused, and then nothing has changed.
void* CarveItem(SlabChain* pChain, size_t cbItem, int32_t nFirst)
{
    if (pChain->nUnused == 0) {
        int32_t nMax = static_cast<int32_t>((kSlabMaxBytes - kSlabHeader) / cbItem);
        int32_t n = pChain->pSlabs == nullptr ? nFirst : 2 * pChain->pSlabs->nItems;
        if (n > nMax)
            n = nMax;
        Slab* pSlab = static_cast<Slab*>(PlatMalloc(SlabBytes(n, cbItem)));
        if (pSlab == nullptr)
            return nullptr;
        pSlab->pNext = pChain->pSlabs;
        pSlab->nItems = n;
        pChain->pSlabs = pSlab;
        pChain->nUnused = n;
    }
    Slab* pSlab = pChain->pSlabs;
    return SlabItem(pSlab, pSlab->nItems - pChain->nUnused--, cbItem);
}

// Frees the newest slabs, the largest, while the chain holds more than kSlabKeptBytes; the
// oldest stays. Called only while none of the chain's items is in use; true when any went,
// and the caller then lists every item of the slabs left as free.
bool TrimChain(SlabChain* pChain, size_t cbItem)
{
    if (pChain->pSlabs == nullptr || pChain->pSlabs->pNext == nullptr)
        return false;
    size_t cb = 0;
    for (const Slab* p = pChain->pSlabs; p != nullptr; p = p->pNext)
        cb += SlabBytes(p->nItems, cbItem);
    bool bTrimmed = false;
    while (cb > kSlabKeptBytes && pChain->pSlabs->pNext != nullptr) {
        Slab* pSlab = pChain->pSlabs;
        pChain->pSlabs = pSlab->pNext;
        cb -= SlabBytes(pSlab->nItems, cbItem);
        PlatFree(pSlab);
        bTrimmed = true;
    }
    if (bTrimmed)
        pChain->nUnused = 0;
    return bTrimmed;
}

} // namespace

CMemoryDB::CMemoryDB()
    : m_pRoot(nullptr), m_pCurrent(nullptr), m_keyCurrent(0), m_pSplitRight(nullptr), m_pSplitNew(nullptr), m_pvResizing(nullptr), m_nSpare(0), m_pSpare(nullptr),
      m_nodeSlabs{nullptr, 0}, m_recordSlabs{nullptr, 0}, m_pFreeRecords(nullptr), m_pLastName(nullptr), m_bNullRecorded(false)
{
    PlatInitLock(&m_cs);
    for (int i = 0; i < kNameBuckets; ++i)
        m_apNames[i] = nullptr;
}

MemoryRecord* CMemoryDB::Lookup(void* pv)
{
    uintptr_t key = Key(pv);
    for (MemoryNode* pNode = m_pRoot; pNode != nullptr;) {
        bool bFound;
        int i = SearchNode(pNode, key, &bFound);
        if (bFound)
            return pNode->apEntries[i];
        pNode = pNode->apChildren[i];
    }
    return nullptr;
}

// A program passes a handful of names, the same few over and over: one shared copy per name
// keeps both the heap requests and the bytes per record down. Called with m_cs held; null
// when a new copy is refused.
char* CMemoryDB::AcquireName(const char* pszFile)
{
    if (m_pLastName != nullptr && SameText(m_pLastName, pszFile)) {
        ++m_pLastName->nRecords;
        return m_pLastName->szText;
    }
    uint32_t nHash = 2166136261u;
    size_t cb = 0;
    for (; pszFile[cb] != '\0'; ++cb)
        nHash = (nHash ^ static_cast<unsigned char>(pszFile[cb])) * 16777619u;
    MemoryName** ppBucket = &m_apNames[nHash % kNameBuckets];
    for (MemoryName* p = *ppBucket; p != nullptr; p = p->pNext) {
        if (p->nHash == nHash && p->cbText == cb && SameText(p, pszFile)) {
            ++p->nRecords;
            SetLastName(p);
            return p->szText;
        }
    }
    MemoryName* pName = static_cast<MemoryName*>(PlatMalloc(offsetof(MemoryName, szText) + cb + 1));
    if (pName == nullptr)
        return nullptr;
    memcpy(pName->szText, pszFile, cb + 1);
    pName->cbText = cb;
    pName->nHash = nHash;
    pName->nRecords = 1;
    pName->pNext = *ppBucket;
    *ppBucket = pName;
    SetLastName(pName);
    return pName->szText;
}

// The latest copy stays while no record uses it, for the next record to take: a program that
// holds one block at a time would otherwise copy and free its name on every call. At most
// one copy is kept so; it goes when another becomes the latest, or with the database.
void CMemoryDB::SetLastName(MemoryName* pName)
{
    MemoryName* pOld = m_pLastName;
    m_pLastName = pName;
    if (pOld != nullptr && pOld != pName && pOld->nRecords == 0)
        FreeName(pOld);
}

void CMemoryDB::FreeName(MemoryName* pName)
{
    MemoryName** pp = &m_apNames[pName->nHash % kNameBuckets];
    while (*pp != pName)
        pp = &(*pp)->pNext;
    *pp = pName->pNext;
    if (m_pLastName == pName)
        m_pLastName = nullptr;
    PlatFree(pName);
}

void CMemoryDB::ReleaseName(char* pszText)
{
    MemoryName* pName = NameOf(pszText);
    if (--pName->nRecords > 0 || pName == m_pLastName)
        return;
    FreeName(pName);
}

// A record given back earlier, else the next one never handed out. Null when a new slab is
// refused, and then nothing has changed.
KAVRA_INLINE MemoryRecord* CMemoryDB::TakeRecord()
{
    MemoryRecord* pRecord = m_pFreeRecords;
    if (pRecord != nullptr) {
        m_pFreeRecords = static_cast<MemoryRecord*>(pRecord->pvBlock);
        return pRecord;
    }
    return static_cast<MemoryRecord*>(CarveItem(&m_recordSlabs, sizeof(MemoryRecord), kFirstRecords));
}

void CMemoryDB::GiveBackRecord(MemoryRecord* pRecord)
{
    pRecord->pvBlock = m_pFreeRecords;
    m_pFreeRecords = pRecord;
}

// Called with m_cs held. The record is obtained first: a refused name copy then only gives
// the record back, and a refused record touches no name, so a refused call changes nothing,
// not even which copy waits for reuse (a slab obtained for it stays, for the next record).
KAVRA_INLINE MemoryRecord* CMemoryDB::NewRecord(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    MemoryRecord* pRecord = TakeRecord();
    if (pRecord == nullptr)
        return nullptr;
    char* pszCopy = nullptr;
    if (pszFile != nullptr) {
        pszCopy = AcquireName(pszFile);
        if (pszCopy == nullptr) {
            GiveBackRecord(pRecord);
            return nullptr;
        }
    }
    pRecord->pvBlock = pv;
    pRecord->pszFile = pszCopy;
    pRecord->cbBlock = cb;
    pRecord->nLine = nLine;
    return pRecord;
}

void CMemoryDB::FreeRecord(MemoryRecord* pRecord)
{
    if (pRecord == nullptr)
        return;
    if (pRecord->pszFile != nullptr)
        ReleaseName(pRecord->pszFile);
    GiveBackRecord(pRecord);
}

// Every node an insertion takes was reserved before it changed the tree (ReserveNodes).
MemoryNode* CMemoryDB::TakeSpare()
{
    MemoryNode* pNode = m_pSpare;
    KAVRA_ASSERT(pNode != nullptr && m_nSpare > 0);
    m_pSpare = pNode->apChildren[0];
    pNode->apChildren[0] = nullptr;
    --m_nSpare;
    return pNode;
}

void CMemoryDB::AddSpare(MemoryNode* pNode)
{
    pNode->apChildren[0] = m_pSpare;
    m_pSpare = pNode;
    ++m_nSpare;
}

void CMemoryDB::ReleaseNode(MemoryNode* pNode)
{
    // Every slot past the entry count is null already; only the ones in use need zeroing,
    // one by one because a loop or a memset here becomes a string instruction that costs
    // more than the stores. Child 0 becomes the spares' link.
    int n = pNode->nEntries;
    if (n > 0)
        ClearSlot(pNode, 0);
    if (n > 1)
        ClearSlot(pNode, 1);
    if (n > 2)
        ClearSlot(pNode, 2);
    if (n > 3)
        ClearSlot(pNode, 3);
    pNode->nEntries = 0;
    AddSpare(pNode);
}

// Tops the reserve up to nNeeded nodes. On failure the nodes already obtained stay in the
// reserve for a later call; the tree is untouched either way.
bool CMemoryDB::ReserveNodes(int nNeeded)
{
    KAVRA_ASSERT(nNeeded >= 0 && nNeeded <= kMaxDepth + 1);
    while (m_nSpare < nNeeded) {
        MemoryNode* pNode = static_cast<MemoryNode*>(CarveItem(&m_nodeSlabs, sizeof(MemoryNode), kFirstNodes));
        if (pNode == nullptr)
            return false;
        memset(pNode, 0, sizeof(MemoryNode));
        AddSpare(pNode);
    }
    return true;
}

// The tree has just emptied: every node is a spare and every record free, so the slabs
// beyond the kept ones can go. The spare and free lists are then made afresh from what stays.
void CMemoryDB::GiveBackSlabs()
{
    KAVRA_ASSERT(m_pRoot == nullptr && m_pCurrent == nullptr);
    if (TrimChain(&m_nodeSlabs, sizeof(MemoryNode))) {
        m_pSpare = nullptr;
        m_nSpare = 0;
        for (Slab* p = m_nodeSlabs.pSlabs; p != nullptr; p = p->pNext) {
            for (int32_t i = 0; i < p->nItems; ++i) {
                MemoryNode* pNode = static_cast<MemoryNode*>(SlabItem(p, i, sizeof(MemoryNode)));
                memset(pNode, 0, sizeof(MemoryNode));
                AddSpare(pNode);
            }
        }
    }
    if (TrimChain(&m_recordSlabs, sizeof(MemoryRecord))) {
        m_pFreeRecords = nullptr;
        for (Slab* p = m_recordSlabs.pSlabs; p != nullptr; p = p->pNext)
            for (int32_t i = 0; i < p->nItems; ++i)
                GiveBackRecord(static_cast<MemoryRecord*>(SlabItem(p, i, sizeof(MemoryRecord))));
    }
}

HRESULT CMemoryDB::AddRecord(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    CLockGuard guard(&m_cs);
    return Add(pv, cb, pszFile, nLine);
}

KAVRA_INLINE HRESULT CMemoryDB::Add(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    int nDepth;
    HRESULT hr = PrepareInsert(Key(pv), &nDepth);
    if (hr != S_OK)
        return hr;
    m_pCurrent = NewRecord(pv, cb, pszFile, nLine);
    if (m_pCurrent == nullptr)
        return E_OUTOFMEMORY;
    PlaceCurrent(Key(pv), nDepth);
    return S_OK;
}

// One descent is both the duplicate check and the path the insertion climbs back: S_OK with
// *pnDepth levels recorded and every node the insertion can take in the reserve; S_FALSE
// when key is recorded already; E_OUTOFMEMORY when a node is refused. The tree is untouched.
KAVRA_INLINE HRESULT CMemoryDB::PrepareInsert(uintptr_t key, int* pnDepth)
{
    MemoryNode* pFound;
    int iFound;
    int nDepth = Descend(key, &pFound, &iFound);
    if (pFound != nullptr)
        return S_FALSE;
    // The nodes this insertion can take: one per full node in the run of full nodes that ends
    // at the leaf, plus a new root when that run reaches the top (or when the tree is empty).
    int d = nDepth - 1;
    while (d >= 0 && m_apPath[d]->nEntries == 4)
        --d;
    if (!ReserveNodes(nDepth - 1 - d + (d < 0 ? 1 : 0)))
        return E_OUTOFMEMORY;
    *pnDepth = nDepth;
    return S_OK;
}

// Inserts m_pCurrent, whose block is at key, along the descent PrepareInsert recorded, with
// the nodes it reserved; it cannot fail.
KAVRA_INLINE void CMemoryDB::PlaceCurrent(uintptr_t key, int nDepth)
{
    m_keyCurrent = key;
    if (key == 0)
        m_bNullRecorded = true;
    if (!InsertBelow(nDepth)) {
        MemoryNode* pRoot = TakeSpare();
        pRoot->nEntries = 1;
        pRoot->aKeys[0] = m_keyCurrent;
        pRoot->apEntries[0] = m_pCurrent;
        pRoot->apChildren[0] = m_pRoot;
        pRoot->apChildren[1] = m_pSplitRight;
        KAVRA_STEP();
        m_pRoot = pRoot;
    }
    KAVRA_STEP();
    m_pCurrent = nullptr;
    m_pSplitRight = nullptr;
    m_pSplitNew = nullptr;
}

// The record of pvOld, if any, becomes that of pvNew. A block resized where it lies keeps its
// record and its place in the tree: only the size, name and line change. A moved block's
// record leaves its slot as a removal would and enters at the new address as an insertion
// would, the same record throughout. The requests come in AddRecord's order, nodes first,
// then the name's copy, taken before the old copy goes, so an unchanged name is never copied
// afresh. A refused request loses the record, as when the old one is removed and the new
// one cannot be made.
HRESULT CMemoryDB::ResizeRecord(void* pvOld, void* pvNew, int32_t cb, const char* pszFile, int32_t nLine)
{
    CLockGuard guard(&m_cs);
    MemoryNode* pNode = nullptr;
    int i = 0;
    int nDepth = 0;
    if (pvOld != nullptr || m_bNullRecorded)
        nDepth = Descend(Key(pvOld), &pNode, &i);
    if (pNode == nullptr)
        return Add(pvNew, cb, pszFile, nLine);

    MemoryRecord* pRecord = pNode->apEntries[i];
    bool bMoves = pvNew != pvOld;
    if (bMoves) {
        // Until it is placed again the record is reachable from m_pCurrent, naming the old
        // block, which the caller notes as resizing.
        m_pCurrent = pRecord;
        KAVRA_STEP();
        Detach(nDepth, pNode, i);
        HRESULT hr = PrepareInsert(Key(pvNew), &nDepth);
        if (hr != S_OK) {
            DropCurrent();
            return hr;
        }
    }
    char* pszCopy = nullptr;
    if (pszFile != nullptr) {
        pszCopy = AcquireName(pszFile);
        if (pszCopy == nullptr) {
            if (bMoves)
                DropCurrent();
            else
                FreeRecord(Detach(nDepth, pNode, i));
            return E_OUTOFMEMORY;
        }
    }
    // The report of a process whose threads were ended reads the record at any step: it
    // leaves the record out while it names the old block, and the old name copy goes only
    // once the record no longer points at it.
    char* pszOld = pRecord->pszFile;
    pRecord->cbBlock = cb;
    pRecord->nLine = nLine;
    pRecord->pszFile = pszCopy;
    KAVRA_STEP();
    pRecord->pvBlock = pvNew;
    KAVRA_STEP();
    if (pszOld != nullptr)
        ReleaseName(pszOld);
    if (bMoves)
        PlaceCurrent(Key(pvNew), nDepth);
    return S_OK;
}

// Frees m_pCurrent, a record out of the tree, once nothing points at it.
void CMemoryDB::DropCurrent()
{
    MemoryRecord* pRecord = m_pCurrent;
    m_pCurrent = nullptr;
    KAVRA_STEP();
    FreeRecord(pRecord);
}

// Inserts m_pCurrent below the nDepth nodes of the recorded descent, from the leaf up: the
// first node with room takes it (and m_pSplitRight to its right); a full one splits and hands
// its median and new right half to the level above. True when a node took it; false when the
// tree must grow a new root for m_pCurrent, with m_pSplitRight as the child to its right.
KAVRA_INLINE bool CMemoryDB::InsertBelow(int nDepth)
{
    m_pSplitRight = nullptr;
    for (int d = nDepth - 1; d >= 0; --d) {
        MemoryNode* pNode = m_apPath[d];
        if (pNode->nEntries < 4) {
            InsertAt(pNode, m_aiPath[d]);
            return true;
        }
        SplitNode(pNode, m_aiPath[d]);
    }
    return false;
}

// The slot moves below are spelled out: at most three slots move, and as loops the compiler
// turns them into library calls that cost more than the moves.

KAVRA_INLINE void CMemoryDB::InsertAt(MemoryNode* pNode, int iPos)
{
    int n = pNode->nEntries;
    KAVRA_ASSERT(n < 4 && iPos >= 0 && iPos <= n);
    uintptr_t* pKey = pNode->aKeys;
    MemoryRecord** ppEntry = pNode->apEntries;
    MemoryNode** ppChild = pNode->apChildren;
    // From the top down, each slot copied before it is overwritten.
    if (n - iPos > 2) {
        pKey[iPos + 3] = pKey[iPos + 2];
        ppEntry[iPos + 3] = ppEntry[iPos + 2];
        ppChild[iPos + 4] = ppChild[iPos + 3];
        KAVRA_STEP();
    }
    if (n - iPos > 1) {
        pKey[iPos + 2] = pKey[iPos + 1];
        ppEntry[iPos + 2] = ppEntry[iPos + 1];
        ppChild[iPos + 3] = ppChild[iPos + 2];
        KAVRA_STEP();
    }
    if (n - iPos > 0) {
        pKey[iPos + 1] = pKey[iPos];
        ppEntry[iPos + 1] = ppEntry[iPos];
        ppChild[iPos + 2] = ppChild[iPos + 1];
        KAVRA_STEP();
    }
    pKey[iPos] = m_keyCurrent;
    ppEntry[iPos] = m_pCurrent;
    ppChild[iPos + 1] = m_pSplitRight;
    pNode->nEntries = n + 1;
}

// Splits the full pNode while m_pCurrent waits to enter at iPos, with a reserved node as the
// new right half. Afterwards the median is in m_pCurrent and the right half in m_pSplitRight,
// for the level above to insert; each half holds two entries.
void CMemoryDB::SplitNode(MemoryNode* pNode, int iPos)
{
    KAVRA_ASSERT(pNode->nEntries == 4 && iPos >= 0 && iPos <= 4);
    int m = iPos > 2 ? 3 : 2;
    MemoryNode* pRight = TakeSpare();
    m_pSplitNew = pRight;
    KAVRA_STEP();

    // Entries m..3 and the children to their right move over: copied, then cleared here.
    if (m == 2) {
        pRight->aKeys[0] = pNode->aKeys[2];
        pRight->aKeys[1] = pNode->aKeys[3];
        pRight->apEntries[0] = pNode->apEntries[2];
        pRight->apEntries[1] = pNode->apEntries[3];
        pRight->apChildren[1] = pNode->apChildren[3];
        pRight->apChildren[2] = pNode->apChildren[4];
        KAVRA_STEP();
        ClearSlot(pNode, 2);
        ClearSlot(pNode, 3);
    } else {
        pRight->aKeys[0] = pNode->aKeys[3];
        pRight->apEntries[0] = pNode->apEntries[3];
        pRight->apChildren[1] = pNode->apChildren[4];
        KAVRA_STEP();
        ClearSlot(pNode, 3);
    }
    pRight->nEntries = 4 - m;
    pNode->nEntries = m;

    if (iPos <= 2)
        InsertAt(pNode, iPos);
    else
        InsertAt(pRight, iPos - m);
    KAVRA_ASSERT(pNode->nEntries == 3 && pRight->nEntries == 2);
    m_pCurrent = pNode->apEntries[2];
    m_keyCurrent = pNode->aKeys[2];
    pRight->apChildren[0] = pNode->apChildren[3];
    KAVRA_STEP();
    ClearSlot(pNode, 2);
    pNode->nEntries = 2;
    m_pSplitRight = pRight;
}

} // namespace KAVRA
