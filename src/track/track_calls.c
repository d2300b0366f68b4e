/* SPDX-License-Identifier: MIT */
/* The calls kavra/track.h sends a codebase's allocation calls to: each refuses what the C
   library refuses, and serves the rest from the library's tracked twins at the caller's line. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kavra.h"
#include "track/track_internal.h"

/* The twins take a signed 32-bit size; a larger request fails as the heap's own refusal does,
   instead of coming back as a block of its low 32 bits. */
static int SizeFits(size_t cb)
{
    if (cb <= (size_t)INT32_MAX)
        return 1;
    errno = ENOMEM;
    return 0;
}

void* KAVRA_TRACK_CALL_ kavra_track_malloc(size_t cb, const char* pszFile, int nLine)
{
    if (!SizeFits(cb))
        return NULL;
    return _kavra15((int32_t)cb, pszFile, nLine);
}

void* KAVRA_TRACK_CALL_ kavra_track_calloc(size_t n, size_t cb, const char* pszFile, int nLine)
{
    void* pv;
    if (cb != 0 && n > SIZE_MAX / cb) {
        errno = ENOMEM;
        return NULL;
    }
    pv = kavra_track_malloc(n * cb, pszFile, nLine);
    if (pv != NULL)
        memset(pv, 0, n * cb);
    return pv;
}

void* KAVRA_TRACK_CALL_ kavra_track_realloc(void* pv, size_t cb, const char* pszFile, int nLine)
{
    void* pvNew;
    /* Both runtimes free the block and return null. The twin would instead record a block of
       size 0 at address 0, a leak nobody made. */
    if (pv != NULL && cb == 0) {
        TrackFree(pv);
        return NULL;
    }
    if (!SizeFits(cb))
        return NULL;
    pvNew = _kavra17(pv, (int32_t)cb, pszFile, nLine);
    return pvNew;
}

char* KAVRA_TRACK_CALL_ kavra_track_strdup(const char* psz, const char* pszFile, int nLine)
{
    size_t cb = strlen(psz) + 1;
    char* pszCopy = (char*)kavra_track_malloc(cb, pszFile, nLine);
    if (pszCopy != NULL)
        memcpy(pszCopy, psz, cb);
    return pszCopy;
}

char* KAVRA_TRACK_CALL_ kavra_track_strndup(const char* psz, size_t cchMax, const char* pszFile, int nLine)
{
    size_t cch = 0;
    char* pszCopy;
    while (cch < cchMax && psz[cch] != '\0')
        ++cch;
    pszCopy = (char*)kavra_track_malloc(cch + 1, pszFile, nLine);
    if (pszCopy != NULL) {
        memcpy(pszCopy, psz, cch);
        pszCopy[cch] = '\0';
    }
    return pszCopy;
}

void KAVRA_TRACK_CALL_ kavra_track_free(void* pv)
{
    _kavra05(pv);
}

#if !defined(__GLIBC__)
/* Elsewhere free is the header's macro, and so the tracked free. */
void TrackFree(void* pv)
{
    _kavra05(pv);
}
#endif

#if defined(_WIN32)
#include <malloc.h>

void* KAVRA_TRACK_CALL_ kavra_track_aligned_malloc(size_t cb, size_t nAlign, const char* pszFile, int nLine)
{
    char* pRaw;
    uintptr_t a;
    if (nAlign == 0 || (nAlign & (nAlign - 1)) != 0)
        return _aligned_malloc(cb, nAlign); /* the runtime's own refusal: EINVAL */
    if (nAlign <= 32) {
        if (!SizeFits(cb))
            return NULL;
        return _kavra19((int32_t)cb, pszFile, nLine);
    }
    /* Wider: a plain block with room to align inside, its address in the word below the
       result, where _kavra09 reads it. */
    if (cb > (size_t)INT32_MAX - nAlign - sizeof(void*)) {
        errno = ENOMEM;
        return NULL;
    }
    pRaw = (char*)_kavra15((int32_t)(cb + nAlign + sizeof(void*)), pszFile, nLine);
    if (pRaw == NULL)
        return NULL;
    a = ((uintptr_t)pRaw + sizeof(void*) + nAlign - 1) & ~(uintptr_t)(nAlign - 1);
    memcpy((char*)a - sizeof(void*), &pRaw, sizeof(pRaw));
    return (void*)a;
}

void KAVRA_TRACK_CALL_ kavra_track_aligned_free(void* pv)
{
    _kavra09(pv);
}

#else
/* Whether nAlign is a power of two no larger than malloc's own alignment. */
static int HeapAligns(size_t nAlign)
{
    return nAlign != 0 && (nAlign & (nAlign - 1)) == 0 && nAlign <= 2 * sizeof(void*);
}

void* kavra_track_aligned_alloc(size_t nAlign, size_t cb, const char* pszFile, int nLine)
{
    if (!HeapAligns(nAlign))
        return aligned_alloc(nAlign, cb);
    return kavra_track_malloc(cb, pszFile, nLine);
}

int kavra_track_posix_memalign(void** ppv, size_t nAlign, size_t cb, const char* pszFile, int nLine)
{
    void* pv;
    if (!HeapAligns(nAlign) || nAlign < sizeof(void*))
        return posix_memalign(ppv, nAlign, cb);
    pv = kavra_track_malloc(cb, pszFile, nLine);
    if (pv == NULL)
        return ENOMEM;
    *ppv = pv;
    return 0;
}
#endif
