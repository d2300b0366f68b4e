/* SPDX-License-Identifier: MIT */
/* glibc: the program's free and realloc. glibc lets a program replace them, and then every
   caller in the process reaches these, libc's own getline and a prebuilt library's frees
   included. A tracked block freed or resized by code built without kavra/track.h would
   otherwise keep its record, and the report at unload would read memory no longer the
   block's. Here the record goes first and the block is freed as the C library frees it. */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kavra.h"
#include "track/track_internal.h"

extern void __libc_free(void* pv);
extern void* __libc_realloc(void* pv, size_t cb);
/* Under a sanitizer, its free and realloc own every block; this one takes their place. */
extern void __interceptor_free(void* pv) __attribute__((weak));
extern void* __interceptor_realloc(void* pv, size_t cb) __attribute__((weak));

/* Where libkavra is mapped: its own frees and resizes (the blocks of its twins, its records and
   nodes, some of them in the middle of an edit of the tree) go straight to the C library. */
static uintptr_t s_uLibStart, s_uLibEnd;
/* Frees made while the process starts (the loader's, a sanitizer's own start-up) come before
   the library's place is known, and before any tracked block exists: they go straight to the
   heap. */
static int s_bReady;
/* Set while this thread is inside the library on behalf of the functions below, whose own
   calls of free then go to the heap: the library frees a block by a tail call, so the return
   address alone does not always say who calls. */
static __thread int t_nInside;
/* A block already given back by realloc whose record the library is removing: the library's
   free of it must not reach the heap. */
static __thread void* t_pvGone;

static void RealFree(void* pv)
{
    if (__interceptor_free)
        __interceptor_free(pv);
    else
        __libc_free(pv);
}

static void* RealRealloc(void* pv, size_t cb)
{
    return __interceptor_realloc ? __interceptor_realloc(pv, cb) : __libc_realloc(pv, cb);
}

static int FindLibrary(struct dl_phdr_info* pInfo, size_t cbInfo, void* pvContext)
{
    const char* pszBase = strrchr(pInfo->dlpi_name, '/');
    uintptr_t uStart = UINTPTR_MAX, uEnd = 0;
    int i;
    (void)cbInfo, (void)pvContext;
    pszBase = pszBase != NULL ? pszBase + 1 : pInfo->dlpi_name;
    if (strncmp(pszBase, "libkavra.so", 11) != 0)
        return 0;
    for (i = 0; i < pInfo->dlpi_phnum; ++i) {
        const ElfW(Phdr)* pPhdr = &pInfo->dlpi_phdr[i];
        if (pPhdr->p_type != PT_LOAD)
            continue;
        if (pInfo->dlpi_addr + pPhdr->p_vaddr < uStart)
            uStart = pInfo->dlpi_addr + pPhdr->p_vaddr;
        if (pInfo->dlpi_addr + pPhdr->p_vaddr + pPhdr->p_memsz > uEnd)
            uEnd = pInfo->dlpi_addr + pPhdr->p_vaddr + pPhdr->p_memsz;
    }
    s_uLibStart = uStart;
    s_uLibEnd = uEnd;
    return 1;
}

/* Before main, with no lock of the loader held: the library is linked, so loaded by then.
   Should it not be found, every free goes straight to the heap, which is safe, and blocks
   freed by untracked code then keep their records. */
__attribute__((constructor(101))) static void FindLibraryOnce(void)
{
    if (dl_iterate_phdr(FindLibrary, NULL) == 0) {
        s_uLibStart = 0;
        s_uLibEnd = UINTPTR_MAX;
    }
    __atomic_store_n(&s_bReady, 1, __ATOMIC_RELEASE);
}

/* Whether a call comes straight to the heap: before the start-up above, from the library, or
   while this thread is in the library for the functions below. */
static int ToHeap(const void* pvReturn)
{
    uintptr_t u = (uintptr_t)pvReturn;
    return !__atomic_load_n(&s_bReady, __ATOMIC_ACQUIRE) || t_nInside != 0 || (u >= s_uLibStart && u < s_uLibEnd);
}

/* The record of pv goes; the block itself is already the heap's again, or still the caller's. */
static void Forget(void* pv)
{
    ++t_nInside;
    t_pvGone = pv;
    _kavra05(pv);
    t_pvGone = NULL;
    --t_nInside;
}

void free(void* pv)
{
    if (pv == NULL)
        return;
    if (ToHeap(__builtin_return_address(0))) {
        if (pv == t_pvGone)
            t_pvGone = NULL;
        else
            RealFree(pv);
        return;
    }
    ++t_nInside;
    _kavra05(pv);
    --t_nInside;
}

/* A block resized by code that does not know its record: the record goes, since the twin
   cannot carry the old site over, and the block, moved or not, is untracked from then on. */
void* realloc(void* pv, size_t cb)
{
    void* pvNew;
    if (pv == NULL || ToHeap(__builtin_return_address(0)))
        return RealRealloc(pv, cb);
    pvNew = RealRealloc(pv, cb);
    if (pvNew != NULL || cb == 0)
        Forget(pv);
    return pvNew;
}

void TrackFree(void* pv)
{
    free(pv);
}
