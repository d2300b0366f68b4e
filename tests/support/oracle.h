// SPDX-License-Identifier: MIT
// The entry points' written rules as an oracle. Each call goes through the real entry point;
// what it returned, the heap requests it made, the caller's variable, the block and the
// process-wide records are then compared with what the rules say for the heap's answers.
// One planned refusal (the k-th request from now) may be pending, and requests above a
// ceiling are refused as a real heap refuses what it cannot serve. Aligned blocks are served
// from buffers the oracle owns, so the heap block's address and extent are known exactly.
#ifndef KAVRA_SUPPORT_ORACLE_H
#define KAVRA_SUPPORT_ORACLE_H

#include <stdlib.h>
#include <string.h>

#include "support/harness.h"
#include "kavra.h"

namespace HARDEN {

const size_t kWord = sizeof(void*);

// What the caller's variable holds before a call: never a multiple of 32, so never a result.
inline void* Untouched() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A48)); }

enum Family { kPlain, kAligned, kStaggered };
enum Style { kAllocStatus, kAllocPointer, kResizeStatus, kResizePointer, kFree };

struct EntryPoint {
    Family family; // for frees 08/09/12/13: any aligned or staggered block
    bool bTracked;
    Style style;
};

inline const EntryPoint& Entry(int id)
{
    static const EntryPoint kTable[20] = {
        {kPlain, false, kAllocStatus},     // 00
        {kPlain, true, kAllocStatus},      // 01
        {kPlain, false, kResizeStatus},    // 02
        {kPlain, true, kResizeStatus},     // 03
        {kPlain, false, kFree},            // 04
        {kPlain, true, kFree},             // 05
        {kAligned, false, kAllocStatus},   // 06
        {kAligned, true, kAllocStatus},    // 07
        {kAligned, false, kFree},          // 08
        {kAligned, true, kFree},           // 09
        {kStaggered, false, kAllocStatus}, // 10
        {kStaggered, true, kAllocStatus},  // 11
        {kAligned, false, kFree},          // 12
        {kAligned, true, kFree},           // 13
        {kPlain, false, kAllocPointer},    // 14
        {kPlain, true, kAllocPointer},     // 15
        {kPlain, false, kResizePointer},   // 16
        {kPlain, true, kResizePointer},    // 17
        {kAligned, false, kAllocPointer},  // 18
        {kAligned, true, kAllocPointer},   // 19
    };
    return kTable[id];
}

inline std::string Name(int id)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "_kavra%02d", id);
    return sz;
}

// Uses that are no caller error: a block goes to a free or resize of its family, and an
// untracked block may go through a tracked one.
inline bool Accepts(int id, Family family, bool bTracked)
{
    const EntryPoint& e = Entry(id);
    bool bFamily = e.family == kPlain ? family == kPlain : family != kPlain;
    return bFamily && (e.bTracked || !bTracked);
}

inline HRESULT CallStatus(int id, void** ppv, int32_t cb, const char* pszFile, int32_t nLine)
{
    switch (id) {
    case 0:
        return _kavra00(ppv, cb);
    case 1:
        return _kavra01(ppv, cb, pszFile, nLine);
    case 2:
        return _kavra02(ppv, cb);
    case 3:
        return _kavra03(ppv, cb, pszFile, nLine);
    case 6:
        return _kavra06(ppv, cb);
    case 7:
        return _kavra07(ppv, cb, pszFile, nLine);
    case 10:
        return _kavra10(ppv, cb);
    default:
        return _kavra11(ppv, cb, pszFile, nLine);
    }
}

inline void* CallPointer(int id, void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    switch (id) {
    case 14:
        return _kavra14(cb);
    case 15:
        return _kavra15(cb, pszFile, nLine);
    case 16:
        return _kavra16(pv, cb);
    case 17:
        return _kavra17(pv, cb, pszFile, nLine);
    case 18:
        return _kavra18(cb);
    default:
        return _kavra19(cb, pszFile, nLine);
    }
}

inline void CallFree(int id, void* pv)
{
    switch (id) {
    case 4:
        _kavra04(pv);
        break;
    case 5:
        _kavra05(pv);
        break;
    case 8:
        _kavra08(pv);
        break;
    case 9:
        _kavra09(pv);
        break;
    case 12:
        _kavra12(pv);
        break;
    default:
        _kavra13(pv);
        break;
    }
}

// The rules' arithmetic. A plain block asks the heap for the size as a size_t, so a negative
// size is an enormous request. An aligned block asks for n = ((cb + 31) & ~31) + pad in 32-bit
// two's complement, and is refused before the heap when n (signed) leaves no room for the
// stored word inside the block past the largest stagger.
inline size_t PlainRequest(int32_t cb) { return static_cast<size_t>(static_cast<int64_t>(cb)); }

inline int32_t PaddedRequest(int32_t cb, bool bStaggered)
{
    uint32_t r = (static_cast<uint32_t>(cb) + 31u) & ~31u;
    return static_cast<int32_t>(r + (bStaggered ? 2180u : 132u));
}

inline bool Servable(int32_t n, bool bStaggered)
{
    return n >= static_cast<int32_t>((bStaggered ? 1920 : 0) + 31 + kWord + 1);
}

// One caller variable and what it holds.
struct Block {
    bool bLive = false; // holds a result, null included
    Family family = kPlain;
    bool bTracked = false;
    void* pv = nullptr;             // what the caller holds: A for aligned blocks
    int32_t cbFilled = 0;           // plain: leading bytes holding the pattern
    unsigned char* pbOwn = nullptr; // aligned: the buffer the heap was told to serve
    void* pvRaw = nullptr;
    unsigned char bPattern = 0;
};

class Oracle {
public:
    Oracle(int nSlots, size_t cbMaxRequest) : m_blocks(static_cast<size_t>(nSlots)), m_cbMax(cbMaxRequest) {}
    ~Oracle()
    {
        DrainProcessDatabase(); // empty already, unless a check failed
        FAKE::SetReleaseHook(nullptr);
        FAKE::ServeNext(nullptr);
        FAKE::RefuseRequest(0);
        FAKE::SetMaxRequest(0);
    }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    // The process-wide database must hold no record: the oracle's model starts empty.
    std::string Start()
    {
        FAKE::SetMaxRequest(m_cbMax);
        FAKE::RefuseRequest(0);
        FAKE::SetReleaseHook([this](void* pv) { OnRelease(pv); });
        if (KAVRA::RecordCount(KAVRA::g_memoryDB) != 0)
            return "the process database is not empty";
        m_nBase = FAKE::LiveBlocks() - Bookkeeping(KAVRA::g_memoryDB);
        return "";
    }

    // Plans the refusal of the k-th heap request from now (1 = the next); one at a time.
    void RefuseLater(long k)
    {
        m_nRefuseAt = FAKE::Requests() + k;
        FAKE::RefuseRequest(k);
    }
    bool RefusalPending() const { return m_nRefuseAt != 0; }
    // Planned refusals that fell on a block's request, and on the bookkeeping after one.
    long BlockRefusals() const { return m_nBlockRefusals; }
    long BookkeepingRefusals() const { return m_nBookkeepingRefusals; }
    const Model& Records() const { return m_model; }
    Block& Slot(int i) { return m_blocks[static_cast<size_t>(i)]; }
    int Slots() const { return static_cast<int>(m_blocks.size()); }
    int Calls(int id) const { return m_anCalls[id]; }

    // Any entry point on one slot: allocations need an empty slot, frees and resizes a block
    // they accept (or an empty slot, which passes null).
    std::string Call(int id, int iSlot, int32_t cb, const char* pszFile, int32_t nLine, unsigned offRaw = 0)
    {
        ++m_anCalls[id];
        Block& b = Slot(iSlot);
        Style style = Entry(id).style;
        bool bTakesBlock = style != kAllocStatus && style != kAllocPointer;
        if (b.bLive && (!bTakesBlock || (b.pv != nullptr && !Accepts(id, b.family, b.bTracked))))
            return Name(id) + ": slot " + std::to_string(iSlot) + " holds a block it must not be given";
        std::string err;
        switch (Entry(id).style) {
        case kAllocStatus:
        case kAllocPointer:
            err = Entry(id).family == kPlain ? PlainAllocate(id, b, cb, pszFile, nLine)
                                             : AlignedAllocate(id, b, cb, pszFile, nLine, offRaw);
            break;
        case kResizeStatus:
        case kResizePointer:
            err = b.bLive && b.pv != nullptr ? Resize(id, b, cb, pszFile, nLine)
                                             : PlainAllocate(id, b, cb, pszFile, nLine);
            break;
        case kFree:
            err = Free(id, b);
            break;
        }
        if (err.empty())
            err = Consistent();
        return err.empty() ? err
                           : Name(id) + "(slot " + std::to_string(iSlot) + ", cb " + std::to_string(cb) + "): " + err;
    }

    // Frees every slot through the free of its kind.
    std::string FreeAll()
    {
        for (int i = 0; i < Slots(); ++i) {
            Block& b = Slot(i);
            if (!b.bLive)
                continue;
            int id = b.family == kPlain ? (b.bTracked ? 5 : 4) : b.bTracked ? (i % 2 ? 13 : 9) : (i % 2 ? 12 : 8);
            std::string err = Call(id, i, 0, nullptr, 0);
            if (!err.empty())
                return err;
        }
        return "";
    }

    // Unloads the process-wide database: the report must list exactly the model's records,
    // and nothing the database owned may be left. The blocks stay; their records are gone.
    std::string Unload()
    {
        std::vector<std::string> expected = ExpectedReport(m_model);
        std::string err = CompareMessages(expected, UnloadProcessDatabase());
        m_model.clear();
        for (Block& b : m_blocks)
            b.bTracked = false;
        long nLive = FAKE::LiveBlocks();
        if (err.empty() && nLive != m_nBase + Held())
            err = "after unload " + std::to_string(nLive - m_nBase - Held()) + " bookkeeping blocks left";
        return err;
    }

private:
    long Held() const
    {
        long n = 0;
        for (const Block& b : m_blocks)
            n += b.bLive && b.pv != nullptr;
        return n;
    }

    // Where the planned refusal fell among the requests n0+1..n1 of one call: 1 for the first,
    // 0 when it is still to come.
    long TakeRefusal(long n0, long n1)
    {
        if (m_nRefuseAt == 0 || m_nRefuseAt > n1)
            return 0;
        long nPos = m_nRefuseAt - n0;
        m_nRefuseAt = 0;
        ++(nPos == 1 ? m_nBlockRefusals : m_nBookkeepingRefusals);
        return nPos;
    }

    void Fill(Block& b, int32_t cb)
    {
        b.cbFilled = b.pv == nullptr || cb <= 0 ? 0 : cb < 64 ? cb : 64;
        for (int32_t i = 0; i < b.cbFilled; ++i)
            static_cast<unsigned char*>(b.pv)[i] = static_cast<unsigned char>(b.bPattern + i);
    }

    bool PatternKept(const Block& b, const void* pv, int32_t cbKept) const
    {
        for (int32_t i = 0; i < cbKept && i < b.cbFilled; ++i)
            if (static_cast<const unsigned char*>(pv)[i] != static_cast<unsigned char>(b.bPattern + i))
                return false;
        return true;
    }

    // A tracked block must leave the records before the heap gets it back (frees), or go
    // back with the database's lock held (resizes).
    void OnRelease(void* pv)
    {
        if (pv == nullptr || pv != m_pvWatch)
            return;
        if (m_bWatchLocked ? FAKE::LockDepth() == 0 : KAVRA::CMemoryDBAccess::Lookup(KAVRA::g_memoryDB, pv) != nullptr)
            m_watchErr = m_bWatchLocked ? "a tracked block went back to the heap outside the lock"
                                        : "a tracked block went back to the heap while still recorded";
    }
    void Watch(void* pv, bool bLocked)
    {
        m_pvWatch = pv;
        m_bWatchLocked = bLocked;
        m_watchErr.clear();
    }
    std::string EndWatch()
    {
        m_pvWatch = nullptr;
        return m_watchErr;
    }

    // Plain allocation, also a resize of a null block: the heap is asked for the size as a
    // size_t; a null answer fails the call only for cb > 0.
    std::string PlainAllocate(int id, Block& b, int32_t cb, const char* pszFile, int32_t nLine)
    {
        const EntryPoint& e = Entry(id);
        if (b.bLive) // holds null: a resize of it
            b = Block();
        long n0 = FAKE::Requests();
        bool bRefused = m_nRefuseAt == n0 + 1 || PlainRequest(cb) > m_cbMax;
        bool bPointer = e.style == kAllocPointer || e.style == kResizePointer;
        bool bResize = e.style == kResizeStatus || e.style == kResizePointer;
        void* pv = bResize ? nullptr : Untouched();
        HRESULT hr = S_OK;
        void* pvResult;
        if (bPointer) {
            pvResult = CallPointer(id, nullptr, cb, pszFile, nLine);
        } else {
            hr = CallStatus(id, &pv, cb, pszFile, nLine);
            pvResult = pv;
        }
        long n1 = FAKE::Requests();
        long nPos = TakeRefusal(n0, n1);
        bool bFail = bRefused && cb > 0;
        if (n1 == n0 || (!e.bTracked && n1 != n0 + 1))
            return "made " + std::to_string(n1 - n0) + " heap requests";
        if (!e.bTracked && FAKE::LastRequestSize() != PlainRequest(cb))
            return "asked the heap for " + std::to_string(FAKE::LastRequestSize()) + " bytes";
        if (!bPointer && hr != (bFail ? E_OUTOFMEMORY : S_OK))
            return "status " + std::to_string(hr) + (bRefused ? " with the heap refusing" : " with the heap serving");
        if (bRefused ? pvResult != nullptr : (cb > 0 && pvResult == nullptr) || pvResult == Untouched())
            return "result not the heap's answer";
        if (bFail)
            return "";
        if (e.bTracked) {
            if (bResize) // the old block is null: its record, if any, goes
                m_model.erase(0);
            if (nPos < 2)
                m_model.emplace(reinterpret_cast<uintptr_t>(pvResult), MakeRec(cb, pszFile, nLine));
        }
        b.bLive = true;
        b.family = kPlain;
        b.bTracked = e.bTracked;
        b.pv = pvResult;
        b.bPattern = static_cast<unsigned char>(m_nextPattern += 37);
        Fill(b, cb);
        return "";
    }

    std::string AlignedAllocate(int id, Block& b, int32_t cb, const char* pszFile, int32_t nLine, unsigned offRaw)
    {
        const EntryPoint& e = Entry(id);
        bool bStaggered = e.family == kStaggered;
        int32_t n = PaddedRequest(cb, bStaggered);
        bool bServable = Servable(n, bStaggered);
        long n0 = FAKE::Requests();
        bool bRefused = bServable && (m_nRefuseAt == n0 + 1 || static_cast<size_t>(n) > m_cbMax);
        bool bServe = bServable && !bRefused;
        unsigned char* pbOwn = nullptr;
        unsigned char* pbRaw = nullptr;
        offRaw &= 31;
        if (bServe) {
            pbOwn = static_cast<unsigned char*>(malloc(offRaw + static_cast<size_t>(n)));
            memset(pbOwn, 0xEE, offRaw + static_cast<size_t>(n));
            pbRaw = pbOwn + offRaw;
            FAKE::ServeNext(pbRaw);
        }
        int32_t k0 = KAVRA::g_staggerCounter;
        void* pv = Untouched();
        HRESULT hr = S_OK;
        bool bPointer = e.style == kAllocPointer;
        if (bPointer)
            pv = CallPointer(id, nullptr, cb, pszFile, nLine);
        else
            hr = CallStatus(id, &pv, cb, pszFile, nLine);
        FAKE::ServeNext(nullptr);
        int32_t k1 = KAVRA::g_staggerCounter;
        long n1 = FAKE::Requests();
        long nPos = TakeRefusal(n0, n1);

        std::string err;
        if (static_cast<uint32_t>(k1) - static_cast<uint32_t>(k0) != (bStaggered ? 1u : 0u))
            err = "stagger counter moved by " + std::to_string(static_cast<int64_t>(k1) - k0);
        else if (!bServable ? n1 != n0 : (n1 == n0 || (!e.bTracked && n1 != n0 + 1)))
            err = "made " + std::to_string(n1 - n0) + " heap requests";
        else if (bServable && !e.bTracked && FAKE::LastRequestSize() != static_cast<size_t>(n))
            err = "asked the heap for " + std::to_string(FAKE::LastRequestSize()) + " bytes, not " + std::to_string(n);
        else if (!bPointer && hr != (bServe ? S_OK : E_OUTOFMEMORY))
            err = "status " + std::to_string(hr);
        else if (!bServe && pv != (bPointer ? nullptr : Untouched()))
            err = "the caller's variable changed on failure";
        else if (bServe)
            err = CheckLayout(pv, pbOwn, pbRaw, offRaw, n, bStaggered ? 128u * (static_cast<uint32_t>(k1) & 15u) : 0u);
        if (!err.empty() || !bServe) {
            if (err.empty())
                free(pbOwn);
            return err;
        }
        if (e.bTracked && nPos < 2)
            m_model.emplace(reinterpret_cast<uintptr_t>(pbRaw), MakeRec(n, pszFile, nLine));
        b.bLive = true;
        b.family = e.family;
        b.bTracked = e.bTracked;
        b.pv = pv;
        b.pbOwn = pbOwn;
        b.pvRaw = pbRaw;
        return "";
    }

    // A multiple of 32, s plus 8..39 bytes (4..35 on 32-bit) past raw, raw in the word just
    // below A, and that word the only bytes written.
    static std::string CheckLayout(void* pv, const unsigned char* pbOwn, const unsigned char* pbRaw, unsigned offRaw,
                                   int32_t n, uint32_t s)
    {
        const unsigned char* pbA = static_cast<const unsigned char*>(pv);
        if (reinterpret_cast<uintptr_t>(pbA) % 32 != 0)
            return "A not a multiple of 32";
        if (pbA < pbRaw + s + kWord || pbA > pbRaw + s + 31 + kWord)
            return "A - raw - s = " + std::to_string(pbA - pbRaw - static_cast<ptrdiff_t>(s));
        if (pbA - kWord < pbRaw || pbA > pbRaw + n)
            return "the stored word lies outside the heap block";
        void* pvStored = nullptr;
        memcpy(&pvStored, pbA - kWord, kWord);
        if (pvStored != pbRaw)
            return "the stored word is not raw";
        for (size_t i = 0; i < offRaw + static_cast<size_t>(n); ++i) {
            const unsigned char* p = pbOwn + i;
            if ((p < pbA - kWord || p >= pbA) && *p != 0xEE)
                return "byte " + std::to_string(p - pbRaw) + " of the heap block written";
        }
        return "";
    }

    // A resize of a non-null plain block.
    std::string Resize(int id, Block& b, int32_t cb, const char* pszFile, int32_t nLine)
    {
        const EntryPoint& e = Entry(id);
        bool bPointer = e.style == kResizePointer;
        void* pvOld = b.pv;
        long n0 = FAKE::Requests();
        bool bPassThrough = id == 16; // the heap's answer as it is, whatever cb
        bool bRefusedOutright = !bPassThrough && cb < 0;
        bool bRefused = !bRefusedOutright && (m_nRefuseAt == n0 + 1 || PlainRequest(cb) > m_cbMax);
        if (e.bTracked)
            Watch(pvOld, true);
        void* pv = pvOld;
        HRESULT hr = S_OK;
        void* pvResult;
        if (bPointer) {
            pvResult = CallPointer(id, pvOld, cb, pszFile, nLine);
        } else {
            hr = CallStatus(id, &pv, cb, pszFile, nLine);
            pvResult = pv;
        }
        std::string err = EndWatch();
        long n1 = FAKE::Requests();
        long nPos = TakeRefusal(n0, n1);
        if (!err.empty())
            return err;
        if (bRefusedOutright ? n1 != n0 : (n1 == n0 || (!e.bTracked && n1 != n0 + 1)))
            return "made " + std::to_string(n1 - n0) + " heap requests";
        if (!bRefusedOutright && !e.bTracked && FAKE::LastRequestSize() != PlainRequest(cb))
            return "asked the heap for " + std::to_string(FAKE::LastRequestSize()) + " bytes";

        // The heap kept the block when it refused, or was never asked.
        bool bKept = bRefusedOutright || bRefused;
        bool bFail = bRefusedOutright || (bRefused && cb > 0);
        if (!bPointer && hr != (bFail ? E_OUTOFMEMORY : S_OK))
            return "status " + std::to_string(hr);
        if (bFail || (bPassThrough && bRefused)) {
            if (bPointer ? pvResult != nullptr : pv != pvOld)
                return "the caller's variable changed on failure";
            if (!PatternKept(b, pvOld, b.cbFilled))
                return "the block's bytes changed on failure";
            return ""; // block, variable and record as they were
        }
        if (bRefused ? pvResult != nullptr : cb > 0 && pvResult == nullptr)
            return "result not the heap's answer";
        if (!bRefused && !PatternKept(b, pvResult, cb))
            return "the block's bytes were not carried over";
        if (e.bTracked) {
            m_model.erase(reinterpret_cast<uintptr_t>(pvOld));
            if (nPos < 2)
                m_model.emplace(reinterpret_cast<uintptr_t>(pvResult), MakeRec(cb, pszFile, nLine));
        }
        b.bTracked = b.bTracked || e.bTracked;
        b.pv = pvResult;
        Fill(b, cb);
        if (bKept) {
            // Zero bytes refused: null is stored as the rules say, and the old block, still
            // allocated, is the caller's no more. Given back here, unrecorded.
            _kavra04(pvOld);
        }
        return "";
    }

    std::string Free(int id, Block& b)
    {
        const EntryPoint& e = Entry(id);
        void* pv = b.bLive ? b.pv : nullptr;
        void* pvKey = b.family == kPlain ? pv : b.pvRaw;
        long n0 = FAKE::Requests();
        if (e.bTracked && pv != nullptr)
            Watch(pvKey, false);
        CallFree(id, pv);
        std::string err = EndWatch();
        if (!err.empty())
            return err;
        if (FAKE::Requests() != n0)
            return "a free asked the heap for memory";
        if (e.bTracked && pv != nullptr)
            m_model.erase(reinterpret_cast<uintptr_t>(pvKey));
        free(b.pbOwn);
        b = Block();
        return "";
    }

    // Every call ends with the lock free, the records equal to the model, and every heap
    // block either the caller's or the database's.
    std::string Consistent() const
    {
        if (FAKE::LockDepth() != 0)
            return "the lock is still held";
        std::string err = CompareWith(KAVRA::g_memoryDB, m_model);
        if (!err.empty())
            return err;
        long nStray = FAKE::LiveBlocks() - m_nBase - Held() - Bookkeeping(KAVRA::g_memoryDB);
        return nStray == 0 ? "" : std::to_string(nStray) + " heap blocks neither the caller's nor the database's";
    }

    std::vector<Block> m_blocks;
    size_t m_cbMax;
    Model m_model;
    long m_nBase = 0;
    long m_nRefuseAt = 0;
    long m_nBlockRefusals = 0;
    long m_nBookkeepingRefusals = 0;
    int m_anCalls[20] = {};
    unsigned m_nextPattern = 0;
    void* m_pvWatch = nullptr;
    bool m_bWatchLocked = false;
    std::string m_watchErr;
};

} // namespace HARDEN

#endif
