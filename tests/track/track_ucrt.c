/* SPDX-License-Identifier: MIT */
/* Windows: a host built with Microsoft's compiler uses the universal C runtime, whose heap is
   not the one kavra.dll's msvcrt.dll allocates from. The rule: such a host frees each block
   with the runtime that made it, a tracked block through the header's calls and one of
   ucrtbase.dll through ucrtbase.dll. Followed, the report is clean. Broken, under Wine the
   other runtime's free refuses the block silently: it stays allocated, and a tracked one stays
   recorded (elsewhere freeing into the wrong heap may corrupt it). */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "track_expect.h"

typedef void*(__cdecl* MallocFn)(size_t);
typedef void(__cdecl* FreeFn)(void*);
typedef intptr_t(__cdecl* HeapFn)(void);

void RowUniversalRuntime(void);

/* A function of a module, as the type it has; null when the module lacks it. */
static void Find(HMODULE hModule, const char* pszName, void* pfn, size_t cb)
{
    FARPROC pfnFound = GetProcAddress(hModule, pszName);
    memcpy(pfn, &pfnFound, cb);
}

void RowUniversalRuntime(void)
{
    HMODULE hUcrt = LoadLibraryA("ucrtbase.dll");
    MallocFn pfMalloc;
    FreeFn pfFree;
    HeapFn pfUcrtHeap, pfMsvcrtHeap;
    void* pv;
    Find(hUcrt, "malloc", &pfMalloc, sizeof(pfMalloc));
    Find(hUcrt, "free", &pfFree, sizeof(pfFree));
    Find(hUcrt, "_get_heap_handle", &pfUcrtHeap, sizeof(pfUcrtHeap));
    Find(GetModuleHandleA("msvcrt.dll"), "_get_heap_handle", &pfMsvcrtHeap, sizeof(pfMsvcrtHeap));
    Check(pfMalloc != NULL && pfFree != NULL && pfUcrtHeap != NULL && pfMsvcrtHeap != NULL, "ucrtbase.dll", __LINE__);
    if (pfMalloc == NULL || pfFree == NULL || pfUcrtHeap == NULL || pfMsvcrtHeap == NULL)
        return;
    Log("ucrt heap is msvcrt's", pfUcrtHeap() == pfMsvcrtHeap());
    /* The rule followed. */
    pfFree(pfMalloc(40));
    free(malloc(41));
    /* Broken: the tracked block is still allocated and recorded afterwards. */
    pv = malloc(42); ExpectTrackedLeak(pv, 42, __FILE__, __LINE__);
    pfFree(pv);
    FreeLibrary(hUcrt);
}
