// SPDX-License-Identifier: MIT
// White-box access to the database for tests: lookups under the lock, the tree as text.
#ifndef KAVRA_DB_ACCESS_H
#define KAVRA_DB_ACCESS_H

#include <string>
#include <vector>

#include "tracking/memory_db.h"
#include "tracking/memory_db_check.h"

namespace KAVRA {

class CMemoryDBAccess {
public:
    static const MemoryRecord* Lookup(CMemoryDB& db, void* pv)
    {
        CLockGuard guard(&db.m_cs);
        return db.Lookup(pv);
    }
    static int Spare(const CMemoryDB& db) { return db.m_nSpare; }
    // Record slabs, and with bNodes node slabs; their bytes.
    static long Slabs(const CMemoryDB& db, bool bNodes = false)
    {
        long n = 0;
        for (const Slab* p = (bNodes ? db.m_nodeSlabs : db.m_recordSlabs).pSlabs; p != nullptr; p = p->pNext)
            ++n;
        return n;
    }
    static size_t SlabBytes(const CMemoryDB& db, bool bNodes)
    {
        size_t cb = 0;
        for (const Slab* p = (bNodes ? db.m_nodeSlabs : db.m_recordSlabs).pSlabs; p != nullptr; p = p->pNext)
            cb += kSlabHeader + static_cast<size_t>(p->nItems) * (bNodes ? sizeof(MemoryNode) : sizeof(MemoryRecord));
        return cb;
    }
    // The sizes of a chain's slabs as the rules make them: the first holds nFirst items, each
    // next one twice as many, up to what fits just under 64 KB. For slab i (0 the first).
    static size_t SlabRequest(bool bNodes, int i)
    {
        size_t cbItem = bNodes ? sizeof(MemoryNode) : sizeof(MemoryRecord);
        size_t n = bNodes ? CMemoryDB::kFirstNodes : CMemoryDB::kFirstRecords;
        for (; i > 0; --i)
            n *= 2;
        size_t nMax = (kSlabMaxBytes - kSlabHeader) / cbItem;
        return kSlabHeader + (n < nMax ? n : nMax) * cbItem;
    }
    static size_t SlabRecords(int i) { return (SlabRequest(false, i) - kSlabHeader) / sizeof(MemoryRecord); }
    // Records a new one would reuse or carve before the next slab.
    static long RecordsInHand(const CMemoryDB& db)
    {
        long n = db.m_recordSlabs.nUnused;
        for (const MemoryRecord* p = db.m_pFreeRecords; p != nullptr; p = static_cast<const MemoryRecord*>(p->pvBlock))
            ++n;
        return n;
    }
    // What the report after the other threads were ended starts from, beside the root.
    static const MemoryNode* SplitNew(const CMemoryDB& db) { return db.m_pSplitNew; }
    static const MemoryNode* SplitRight(const CMemoryDB& db) { return db.m_pSplitRight; }
    static const MemoryRecord* Current(const CMemoryDB& db) { return db.m_pCurrent; }
    static int MaxDepth() { return CMemoryDB::kMaxDepth; }
    // The heads of the spare list (linked through apChildren[0]) and of the free records
    // (linked through pvBlock).
    static const MemoryNode* Spares(const CMemoryDB& db) { return db.m_pSpare; }
    static const MemoryRecord* FreeRecords(const CMemoryDB& db) { return db.m_pFreeRecords; }
    // Name copies held, the idle latest one included; with bIdleOnly, that one alone.
    static long Names(const CMemoryDB& db, bool bIdleOnly = false)
    {
        long n = 0;
        for (const MemoryName* p : db.m_apNames)
            for (; p != nullptr; p = p->pNext)
                n += !bIdleOnly || p->nRecords == 0;
        return n;
    }
};

// "(3)[(5,4)(2,1)]": a node's addresses, then its children in brackets.
inline std::string Shape(const MemoryNode* pNode)
{
    if (pNode == nullptr)
        return "";
    std::string s = "(";
    for (int i = 0; i < pNode->nEntries; ++i) {
        if (i > 0)
            s += ",";
        s += std::to_string(reinterpret_cast<uintptr_t>(pNode->apEntries[i]->pvBlock));
    }
    s += ")";
    if (pNode->apChildren[0] != nullptr) {
        s += "[";
        for (int i = 0; i <= pNode->nEntries; ++i)
            s += Shape(pNode->apChildren[i]);
        s += "]";
    }
    return s;
}

// "ok" for a valid database between operations, or a failure naming the broken invariant.
inline std::string CheckText(const CMemoryDB& db, long* pnRecords = nullptr)
{
    const char* pszBroken = nullptr;
    int d = CheckMemoryDB(db, &pszBroken, pnRecords);
    return d < 0 ? std::string("broken: ") + pszBroken : "ok";
}

inline long RecordCount(const CMemoryDB& db)
{
    long n = 0;
    const char* pszBroken = nullptr;
    return CheckMemoryDB(db, &pszBroken, &n) < 0 ? -1 : n;
}

inline void* Addr(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Blocks of a test-owned buffer, so that the report at destruction can read what it lists.
struct Blocks {
    explicit Blocks(size_t n) : buf(16 * n) {}
    uintptr_t Key(size_t i) { return reinterpret_cast<uintptr_t>(&buf[16 * i]); }
    std::vector<unsigned char> buf;
};

// Adds unnamed records at fresh addresses from *pNext on until the newest slab is used up
// and no freed record waits: the next record needs a new slab. False if an addition failed.
inline bool UseUpRecordsInHand(CMemoryDB& db, uintptr_t* pNext)
{
    while (CMemoryDBAccess::RecordsInHand(db) > 0) {
        if (db.AddRecord(Addr(*pNext), 0, nullptr, 1) != S_OK)
            return false;
        *pNext += 16;
    }
    return true;
}

} // namespace KAVRA

#endif
