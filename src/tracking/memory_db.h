// SPDX-License-Identifier: MIT
// The tracking database: one record per tracked block, keyed by the block's address, in a
// B-tree of order 5 (at most 4 entries and 5 children per node).
//
//   child 0 | entry 0 | child 1 | ... | entry n-1 | child n        (n = nEntries)
//
//   I1 entries strictly descend: entry 0 holds the highest address (compared unsigned).
//   I2 every address under child i lies below entry i-1 and above entry i.
//   I3 all leaves at one depth; a leaf's children are all null.
//   I4 2..4 entries in every node but the root, which holds 1..4; empty tree: m_pRoot null.
//   I5 no address occurs twice.
//   I6 aKeys[i] is entry i's address; the slots past the entries hold zero and null.
//
// The bookkeeping beside the tree, between operations:
//   I7 a name copy's nRecords is the number of records whose pszFile is its text; only the
//      latest copy (m_pLastName) may have none.
//   I8 m_bNullRecorded is true exactly when a record of address 0 exists.
//   I9 m_nSpare is the length of the spare list, and every spare is zero but for its link.
//   I10 no record on the free-record list is in the tree.
//
// Every public operation holds m_cs throughout; the routines it runs share their working
// state through the scratch members (m_pCurrent, m_pSplitRight, m_pSplitNew, the path),
// which mean something only while that operation runs. Slabs and name copies come from the
// platform heap and belong to the database until freed; the blocks they name
// never do. Records of equal names share one copy, counted, and freed with the last of them
// (the latest copy taken waits for the next record, or the destructor, instead).
#ifndef KAVRA_MEMORY_DB_H
#define KAVRA_MEMORY_DB_H

#include <stddef.h>
#include <stdint.h>

#include "kavra.h"
#include "platform/platform.h"

#ifndef S_FALSE
#define S_FALSE ((HRESULT)1)
#endif

// Keeps the stores before it ahead of those after it. The tree's edits are written so that
// every record stays reachable (perhaps twice) at every step and nothing reachable has been
// given back; the unload report of a process whose other threads the system ended mid-change
// relies on it, and reads the tree as those stores left it. x86 and x86_64 make a core's
// stores visible in program order, so there a compiler fence, at no cost in instructions, is
// enough: it only stops the compiler from reordering the steps. aarch64 may make them visible
// out of order, so there it is a release fence, a barrier instruction between the steps. A
// target not named here fails to build until its ordering has been thought through. Tests
// define KAVRA_STEP to walk the tree at every step.
#ifndef KAVRA_STEP
#if defined(__x86_64__) || defined(__i386__)
#define KAVRA_STEP() __atomic_signal_fence(__ATOMIC_SEQ_CST)
#elif defined(__aarch64__)
#define KAVRA_STEP() __atomic_thread_fence(__ATOMIC_RELEASE)
#else
#error "KAVRA_STEP: say how this target keeps the tree's stores in order"
#endif
#endif

// On in every test and fuzz build (the KAVRA_ASSERTIONS option) and in Debug builds; a shipped
// release build leaves them out.
#if defined(KAVRA_ASSERTIONS) || !defined(NDEBUG)
#define KAVRA_ASSERT(x) ((x) ? (void)0 : __builtin_trap())
#else
#define KAVRA_ASSERT(x) ((void)0)
#endif

// For the routines of the tracked calls' common path that have one or two callers, each
// in its own file: the compiler otherwise keeps some as calls.
#define KAVRA_INLINE inline __attribute__((always_inline))

namespace KAVRA {

// The two 32-bit fields share a word, so a record is three words on a 64-bit target.
struct MemoryRecord {
    void* pvBlock;   // the key
    char* pszFile;   // the text of a shared name copy (MemoryName::szText), or null
    int32_t cbBlock; // size given when the block was recorded
    int32_t nLine;
};

// Records and nodes come from slabs, many to one heap block: a chain's first slab holds a
// few items and each later one twice as many as the one before, up to what fits just under
// 64 KB. A program with few blocks keeps its bookkeeping small, a large one takes few heap
// blocks instead of one per item, scattered through its own; and once every block it
// tracked is freed, all but the oldest slabs of each chain, up to 64 KB, go back to the heap.
// Items given back wait on a free list (records) or the spare list (nodes) meanwhile.
struct Slab {
    Slab* pNext;
    int32_t nItems;
    // The items follow, from kSlabHeader bytes on.
};
enum { kSlabHeader = 16, kSlabMaxBytes = 65536 - 64, kSlabKeptBytes = 65536 };

struct SlabChain {
    Slab* pSlabs;    // newest first
    int32_t nUnused; // items never handed out at the end of the newest
};

// Item i of a slab whose items are cbItem bytes each.
void* SlabItem(Slab* pSlab, int32_t i, size_t cbItem);

// One copy of a caller's name for every record that gives an equal name.
struct MemoryName {
    MemoryName* pNext; // in its hash bucket
    uint32_t nHash;
    uint32_t nRecords; // records whose pszFile is szText
    size_t cbText;     // strlen(szText)
    char szText[1];    // the name and its terminator, past the end of the struct as needed
};

// Allocated with every word zero. Entry i is apEntries[i], and aKeys[i] is its record's
// address: a descent compares the keys here and reads no record.
struct MemoryNode {
    int32_t nEntries;
    uintptr_t aKeys[4];
    MemoryRecord* apEntries[4];
    MemoryNode* apChildren[5];
};

class CMemoryDB {
public:
    CMemoryDB();
    // Reports every remaining record as a leak and frees all bookkeeping, holding m_cs: at
    // exit other threads may still make tracked calls, which wait, then find an empty tree.
    // When the system has already ended the other threads (Windows, process exit), the
    // report walks whatever is reachable and nothing is freed.
    ~CMemoryDB();

    CMemoryDB(const CMemoryDB&) = delete;
    CMemoryDB& operator=(const CMemoryDB&) = delete;

    // S_OK: stored. S_FALSE: pv already recorded, nothing changed. E_OUTOFMEMORY: the
    // bookkeeping could not be allocated; the tree is still valid, every earlier record is
    // still findable and nothing of this call is left allocated.
    HRESULT AddRecord(void* pv, int32_t cb, const char* pszFile, int32_t nLine);
    // S_OK: the record of pv was removed and freed. S_FALSE: none exists, nothing changed.
    HRESULT RemoveRecord(void* pv);
    // A resize answered pvNew for pvOld: afterwards pvOld has no record and pvNew has the
    // one AddRecord(pvNew, ...) would make, with the same results, but the record of pvOld,
    // if any, is the one kept (see memory_db.cpp).
    HRESULT ResizeRecord(void* pvOld, void* pvNew, int32_t cb, const char* pszFile, int32_t nLine);

    // The database's lock, for callers that must keep other tracked calls out across a heap
    // call and the record update that follows it. Recursive.
    PLATLOCK* Lock() { return &m_cs; }
    // Names the block that a resize, holding the lock, is handing to the heap; null when done.
    // Its record may outlive the block if the resizing thread is ended in between.
    void NoteResizing(void* pv) { m_pvResizing = pv; }
    const MemoryNode* Root() const { return m_pRoot; }

private:
    friend class CMemoryDBAccess; // white-box tests
    friend int CheckMemoryDB(const CMemoryDB& db, const char** ppszBroken, long* pnRecords);

    MemoryRecord* Lookup(void* pv);
    MemoryRecord* NewRecord(void* pv, int32_t cb, const char* pszFile, int32_t nLine);
    MemoryRecord* TakeRecord();
    void GiveBackRecord(MemoryRecord* pRecord);
    void FreeRecord(MemoryRecord* pRecord);
    char* AcquireName(const char* pszFile);
    void ReleaseName(char* pszText);
    void SetLastName(MemoryName* pName);
    void FreeName(MemoryName* pName);
    MemoryNode* TakeSpare();
    void GiveBackSlabs();
    void ReleaseNode(MemoryNode* pNode);
    void AddSpare(MemoryNode* pNode);
    bool ReserveNodes(int nNeeded);

    HRESULT Add(void* pv, int32_t cb, const char* pszFile, int32_t nLine);
    HRESULT PrepareInsert(uintptr_t key, int* pnDepth);
    void PlaceCurrent(uintptr_t key, int nDepth);
    void DropCurrent();
    bool InsertBelow(int nDepth);
    void InsertAt(MemoryNode* pNode, int iPos);
    void SplitNode(MemoryNode* pNode, int iPos);

    MemoryRecord* Detach(int nDepth, MemoryNode* pNode, int iPos);
    MemoryRecord* DeleteBelow(int nDepth, MemoryNode* pNode, int iPos);
    bool RemoveAt(MemoryNode* pNode, int iPos);
    bool FixUnderflow(MemoryNode* pNode, int iPos);
    void BorrowFromLeft(MemoryNode* pNode, int iPos);
    void BorrowFromRight(MemoryNode* pNode, int iPos);
    bool MergeWithLeft(MemoryNode* pNode, int iPos);

    void DumpSubtree(MemoryNode* pNode);
    void ReportRecord(const MemoryRecord* pRecord);
    void ReportAbandoned(bool bWhole);
    void DumpReachable(MemoryNode* pNode, int nDepth, bool bWhole);
    void ReportOnce(MemoryRecord* pRecord, bool bWhole);

    PLATLOCK m_cs;
    MemoryNode* m_pRoot;
    MemoryRecord* m_pCurrent;
    uintptr_t m_keyCurrent; // m_pCurrent's address
    MemoryNode* m_pSplitRight;
    // The right half a running split is filling, reachable from here until it is handed up.
    MemoryNode* m_pSplitNew;
    void* m_pvResizing;

    // Zeroed spare nodes, linked through apChildren[0]: an insertion takes every node it may
    // need before it changes the tree, so a refused node can never strand a split half-way.
    // Merges give theirs back here, not to the heap: a program that frees many blocks and
    // then allocates many splits as often as it merged, and the spares never outnumber the
    // nodes the tree once had.
    int32_t m_nSpare;
    MemoryNode* m_pSpare;

    // The one descent of the running operation, root first: every node passed and the
    // position taken in it. Insertion and repair walk it back up instead of descending again.
    // 2^64 distinct addresses fill at most 40 levels, so kMaxDepth levels always suffice.
    enum { kMaxDepth = 48 };
    MemoryNode* m_apPath[kMaxDepth];
    int8_t m_aiPath[kMaxDepth];

    // The slabs of nodes, and of records with the records given back, linked through pvBlock.
    // The first slab of nodes holds kFirstNodes, the first of records kFirstRecords.
    enum { kFirstNodes = 8, kFirstRecords = 16 };
    SlabChain m_nodeSlabs;
    SlabChain m_recordSlabs;
    MemoryRecord* m_pFreeRecords;

    // The shared name copies, by hash of their text. Held under m_cs like the tree.
    enum { kNameBuckets = 256 };
    MemoryName* m_apNames[kNameBuckets];
    // The copy the latest record took: callers mostly pass one name many times in a row, and
    // comparing against it is cheaper than hashing. Kept while unused (nRecords 0).
    MemoryName* m_pLastName;

    // Whether a record of the null address exists. A resize of a null pointer removes that
    // record first; nearly always there is none, and this spares the descent that proves it.
    bool m_bNullRecorded;

    static int SearchNode(const MemoryNode* pNode, uintptr_t key, bool* pbFound);
    int Descend(uintptr_t key, MemoryNode** ppFound, int* piFound);
};

inline uintptr_t Key(const void* pv) { return reinterpret_cast<uintptr_t>(pv); }

// Entry i of pNode and the child to its right, zeroed: every edit that frees a slot ends so,
// which keeps the slots past the entries zero and null.
inline void ClearSlot(MemoryNode* pNode, int i)
{
    pNode->aKeys[i] = 0;
    pNode->apEntries[i] = nullptr;
    pNode->apChildren[i + 1] = nullptr;
}

// First position whose address is at or below the key: the key's slot (*pbFound) or the
// child to take. Every node in the tree holds at least one entry. A loop that stops at the
// first such slot, not a count of the slots above the key without a branch: the count is
// fewer instructions, but each level then waits for its keys to load before the child's
// address is known, where a predicted branch goes on at once; a program that allocates and
// frees in a pattern is the common case, and it pays that wait at every level.
inline int CMemoryDB::SearchNode(const MemoryNode* pNode, uintptr_t key, bool* pbFound)
{
    int n = pNode->nEntries;
    int i = 0;
    do {
        uintptr_t k = pNode->aKeys[i];
        if (k <= key) {
            *pbFound = k == key;
            return i;
        }
    } while (++i < n);
    *pbFound = false;
    return n;
}

// From the root towards key, recording every node passed and the position taken in it; the
// number of levels recorded. *ppFound is the node holding key (not recorded) and *piFound its
// slot; null when key is absent, and the last node recorded is then the leaf it belongs in.
inline int CMemoryDB::Descend(uintptr_t key, MemoryNode** ppFound, int* piFound)
{
    int nDepth = 0;
    for (MemoryNode* pNode = m_pRoot; pNode != nullptr;) {
        bool bFound;
        int i = SearchNode(pNode, key, &bFound);
        if (bFound) {
            *ppFound = pNode;
            *piFound = i;
            return nDepth;
        }
        KAVRA_ASSERT(nDepth < kMaxDepth);
        m_apPath[nDepth] = pNode;
        m_aiPath[nDepth] = static_cast<int8_t>(i);
        ++nDepth;
        pNode = pNode->apChildren[i];
    }
    *ppFound = nullptr;
    *piFound = 0;
    return nDepth;
}

} // namespace KAVRA

#endif
