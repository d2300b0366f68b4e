// SPDX-License-Identifier: MIT
// Plain blocks, straight from the heap, and their tracked twins.
#include "alloc/process_state.h"
#include "kavra.h"
#include "platform/platform.h"

using namespace KAVRA;

namespace {

// The heap's unsigned size: a negative size becomes an enormous request, which it refuses.
inline size_t HeapSize(int32_t cb) { return static_cast<size_t>(cb); }

} // namespace

extern "C" {

HRESULT KAVRA_CALL _kavra00(void** ppv, int32_t cb)
{
    *ppv = PlatMalloc(HeapSize(cb));
    return *ppv == nullptr && cb > 0 ? E_OUTOFMEMORY : S_OK;
}

HRESULT KAVRA_CALL _kavra02(void** ppv, int32_t cb)
{
    if (*ppv == nullptr)
        return _kavra00(ppv, cb);
    // A negative size is refused outright: the heap would keep the block, and storing its
    // null answer would lose the caller's only pointer to it.
    if (cb < 0)
        return E_OUTOFMEMORY;
    void* pv = PlatRealloc(*ppv, HeapSize(cb));
    if (pv == nullptr && cb > 0)
        return E_OUTOFMEMORY;
    *ppv = pv;
    return S_OK;
}

void KAVRA_CALL _kavra04(void* pv)
{
    if (pv != nullptr)
        PlatFree(pv);
}

void* KAVRA_CALL _kavra14(int32_t cb) { return PlatMalloc(HeapSize(cb)); }

void* KAVRA_CALL _kavra16(void* pv, int32_t cb)
{
    if (pv == nullptr)
        return PlatMalloc(HeapSize(cb));
    return PlatRealloc(pv, HeapSize(cb));
}

HRESULT KAVRA_CALL _kavra01(void** ppv, int32_t cb, const char* pszFile, int32_t nLine)
{
    HRESULT hr = _kavra00(ppv, cb);
    if (hr < 0)
        return hr;
    g_memoryDB.AddRecord(*ppv, cb, pszFile, nLine);
    return S_OK;
}

HRESULT KAVRA_CALL _kavra03(void** ppv, int32_t cb, const char* pszFile, int32_t nLine)
{
    if (*ppv != nullptr && cb < 0)
        return E_OUTOFMEMORY;
    // The lock spans the resize and the record update: once the heap has the old block back
    // it may hand that address to another thread, whose record must not be the one removed.
    // The old block stays noted until its record names the new one.
    CLockGuard guard(g_memoryDB.Lock());
    void* pvOld = *ppv;
    g_memoryDB.NoteResizing(pvOld);
    HRESULT hr = _kavra02(ppv, cb);
    if (hr >= 0)
        g_memoryDB.ResizeRecord(pvOld, *ppv, cb, pszFile, nLine);
    g_memoryDB.NoteResizing(nullptr);
    return hr < 0 ? hr : S_OK;
}

void KAVRA_CALL _kavra05(void* pv)
{
    if (pv == nullptr)
        return;
    // Forget the record before the block goes back to the heap: once freed, another thread
    // may be handed the same address and record it, and this removal would delete that record.
    g_memoryDB.RemoveRecord(pv);
    PlatFree(pv);
}

void* KAVRA_CALL _kavra15(int32_t cb, const char* pszFile, int32_t nLine)
{
    void* pv = PlatMalloc(HeapSize(cb));
    if (pv == nullptr && cb > 0)
        return nullptr;
    g_memoryDB.AddRecord(pv, cb, pszFile, nLine);
    return pv;
}

void* KAVRA_CALL _kavra17(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
{
    void* pvLocal = pv;
    if (_kavra03(&pvLocal, cb, pszFile, nLine) < 0)
        return nullptr;
    return pvLocal;
}

} // extern "C"
