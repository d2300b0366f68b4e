// SPDX-License-Identifier: MIT
// Aligned and staggered blocks, carved out of a larger heap block, and their tracked twins.
//
//   raw                          A - word      A (multiple of 32)
//   | slack (+ stagger offset s) | raw       | caller's bytes ... | slack |
//
// The pointer-sized word just below A holds raw; it is the only header. The bias of
// 31 + word size keeps that word inside the heap block whatever the heap's alignment.
#include <string.h>

#include "alloc/process_state.h"
#include "kavra.h"
#include "platform/platform.h"

using namespace KAVRA;

volatile int32_t KAVRA::g_staggerCounter = 0;

namespace {

const uint32_t kBias = 31 + sizeof(void*);
const uint32_t kPadAligned = 132;
const uint32_t kPadStaggered = 2180; // 2048 + 132
const uint32_t kMaxStagger = 15 * 128;

// n in 32-bit two's complement, without signed overflow: R = cb + 31 with the low five bits
// cleared, plus the pad.
inline int32_t PaddedSize(int32_t cb, uint32_t cbPad)
{
    uint32_t r = (static_cast<uint32_t>(cb) + 31u) & ~31u;
    return static_cast<int32_t>(r + cbPad);
}

// A padded size too small for the stored word to lie inside the block, or negative, is
// refused before the heap sees it.
inline bool Servable(int32_t n, uint32_t cbMaxStagger) { return n >= static_cast<int32_t>(cbMaxStagger + kBias + 1); }

inline void* AlignedStart(void* pvRaw, uint32_t s)
{
    uintptr_t a = (reinterpret_cast<uintptr_t>(pvRaw) + kBias + s) & ~static_cast<uintptr_t>(31);
    return reinterpret_cast<void*>(a);
}

// Stores A for the caller first, then the header word below it.
inline void Publish(void** ppv, void* pvRaw, uint32_t s)
{
    void* pvA = AlignedStart(pvRaw, s);
    *ppv = pvA;
    memcpy(static_cast<char*>(pvA) - sizeof(void*), &pvRaw, sizeof(void*));
}

inline void* StoredRaw(void* pv)
{
    void* pvRaw;
    memcpy(&pvRaw, static_cast<char*>(pv) - sizeof(void*), sizeof(void*));
    return pvRaw;
}

inline uint32_t NextStagger()
{
    // The value this increment returned, never a later reading of the counter.
    int32_t k = PlatIncrement(&g_staggerCounter);
    return 128u * (static_cast<uint32_t>(k) & 15u);
}

HRESULT Allocate(void** ppv, int32_t cb, uint32_t cbPad, uint32_t s, uint32_t cbMaxStagger, bool bTrack,
                 const char* pszFile, int32_t nLine)
{
    int32_t n = PaddedSize(cb, cbPad);
    if (!Servable(n, cbMaxStagger))
        return E_OUTOFMEMORY;
    void* pvRaw = PlatMalloc(static_cast<uint32_t>(n));
    if (pvRaw == nullptr)
        return E_OUTOFMEMORY;
    if (bTrack)
        g_memoryDB.AddRecord(pvRaw, n, pszFile, nLine);
    Publish(ppv, pvRaw, s);
    return S_OK;
}

} // namespace

extern "C" {

HRESULT KAVRA_CALL _kavra06(void** ppv, int32_t cb) { return Allocate(ppv, cb, kPadAligned, 0, 0, false, nullptr, 0); }

HRESULT KAVRA_CALL _kavra07(void** ppv, int32_t cb, const char* pszFile, int32_t nLine)
{
    return Allocate(ppv, cb, kPadAligned, 0, 0, true, pszFile, nLine);
}

HRESULT KAVRA_CALL _kavra10(void** ppv, int32_t cb)
{
    uint32_t s = NextStagger();
    return Allocate(ppv, cb, kPadStaggered, s, kMaxStagger, false, nullptr, 0);
}

HRESULT KAVRA_CALL _kavra11(void** ppv, int32_t cb, const char* pszFile, int32_t nLine)
{
    uint32_t s = NextStagger();
    return Allocate(ppv, cb, kPadStaggered, s, kMaxStagger, true, pszFile, nLine);
}

void* KAVRA_CALL _kavra18(int32_t cb)
{
    void* pv = nullptr;
    return _kavra06(&pv, cb) < 0 ? nullptr : pv;
}

void* KAVRA_CALL _kavra19(int32_t cb, const char* pszFile, int32_t nLine)
{
    void* pv = nullptr;
    return _kavra07(&pv, cb, pszFile, nLine) < 0 ? nullptr : pv;
}

void KAVRA_CALL _kavra08(void* pv)
{
    if (pv == nullptr)
        return;
    void* pvRaw = StoredRaw(pv);
    if (pvRaw != nullptr)
        PlatFree(pvRaw);
}

void KAVRA_CALL _kavra09(void* pv)
{
    if (pv == nullptr)
        return;
    void* pvRaw = StoredRaw(pv);
    // The record goes first, for the same reason as in the plain tracked free.
    g_memoryDB.RemoveRecord(pvRaw);
    if (pvRaw != nullptr)
        PlatFree(pvRaw);
}

// One function under two names each.
void KAVRA_CALL _kavra12(void* pv) __attribute__((alias("_kavra08")));
void KAVRA_CALL _kavra13(void* pv) __attribute__((alias("_kavra09")));

} // extern "C"
