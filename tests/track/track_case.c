/* SPDX-License-Identifier: MIT */
/* The force-included header in C: one program per standard (C89 to C17), each also built
   untracked. Every row is a use of the C library's allocation calls that must go on working
   as it did; the leaks it makes on purpose must be reported at their own lines, nothing else.
   A file's own feature macro, before its first include, still counts: getline, realpath and
   strndup below need it.

     track_c99 EXPECTED-FILE LOG-FILE */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700
#endif
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "track_expect.h"
#include "track_untracked.h"

void* MallocAfterUndef(size_t cb);
void RowHeaderAfterSystemHeaders(void);
void RowOwnFeatureMacro(void);
void RowUniversalRuntime(void);

/* Taken as a value: the C library's own malloc, not the tracked one. */
static void* (*const s_pfMalloc)(size_t) = malloc;
static int s_nZallocLine;
/* Sizes no heap can give, out of the compiler's sight, which would warn of them. */
static volatile size_t s_cbHuge = (size_t)-1;

static void RowCallsAtTheirLines(void)
{
    char* pb;
    void* pv;
    char* psz;
    size_t i;
    int bZero = 1;
    pv = malloc(24); ExpectTrackedLeak(pv, 24, __FILE__, __LINE__);
    memset(pv, 0x11, 24);
    pb = (char*)calloc(3, 8); ExpectTrackedLeak(pb, 24, __FILE__, __LINE__);
    for (i = 0; i < 24; ++i)
        bZero &= pb[i] == 0;
    Log("calloc zeroed", bZero);
    pv = malloc(8);
    pv = realloc(pv, 40); ExpectTrackedLeak(pv, 40, __FILE__, __LINE__);
#if defined(_WIN32)
    psz = _strdup("dup"); ExpectTrackedLeak(psz, 4, __FILE__, __LINE__);
#else
    psz = strdup("dup"); ExpectTrackedLeak(psz, 4, __FILE__, __LINE__);
    psz = strndup("abcdef", 3); ExpectTrackedLeak(psz, 4, __FILE__, __LINE__);
    Log("strndup length", (long)strlen(psz));
#endif
}

static int Aligned(const void* pv, size_t nAlign)
{
    return ((size_t)pv & (nAlign - 1)) == 0;
}

#if defined(_WIN32)
static void* HeapBlockBelow(const void* pv)
{
    void* pvRaw;
    memcpy(&pvRaw, (const char*)pv - sizeof(void*), sizeof(pvRaw));
    return pvRaw;
}
#endif

static void RowAlignments(void)
{
    void* pv = NULL;
#if defined(_WIN32)
    /* Up to 32 the aligned family, reported under its heap block, padded; wider ones inside a
       plain block of the size, the alignment and a pointer. */
    pv = _aligned_malloc(40, 32); ExpectTrackedLeak(HeapBlockBelow(pv), 64 + 132, __FILE__, __LINE__);
    Log("_aligned_malloc 32 aligned", Aligned(pv, 32));
    pv = _aligned_malloc(100, 256); ExpectTrackedLeak(HeapBlockBelow(pv), 100 + 256 + (long)sizeof(void*), __FILE__, __LINE__);
    Log("_aligned_malloc 256 aligned", Aligned(pv, 256));
    pv = _aligned_malloc(64, 64);
    memset(pv, 0x64, 64);
    _aligned_free(pv);
    errno = 0;
    pv = _aligned_malloc(8, 3);
    Log("_aligned_malloc 3 null", pv == NULL);
    Log("_aligned_malloc 3 EINVAL", errno == EINVAL);
#else
    int nStatus = posix_memalign(&pv, 16, 32); ExpectTrackedLeak(pv, 32, __FILE__, __LINE__);
    Log("posix_memalign 16", nStatus);
    Log("posix_memalign 16 aligned", Aligned(pv, 16));
    Log("posix_memalign 3", posix_memalign(&pv, 3, 8));
    nStatus = posix_memalign(&pv, 64, 64); /* the C library's, untracked */
    Log("posix_memalign 64", nStatus);
    Log("posix_memalign 64 aligned", Aligned(pv, 64));
    free(pv);
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
    pv = aligned_alloc(16, 48); ExpectTrackedLeak(pv, 48, __FILE__, __LINE__);
    Log("aligned_alloc 16 aligned", Aligned(pv, 16));
    pv = aligned_alloc(128, 256);
    Log("aligned_alloc 128 aligned", Aligned(pv, 128));
    free(pv);
#endif
#endif
}

static void RowZeroAndRefusedSizes(void)
{
    void* pv = malloc(0);
    void* pvOther = malloc(0);
    void* pvNew;
    Log("malloc(0) null", pv == NULL);
    Log("malloc(0) distinct", pv != pvOther);
    pvNew = realloc(pv, 0);
    Log("realloc(p, 0) null", pvNew == NULL);
    free(pvNew);
    free(pvOther);
    errno = 0;
    pv = malloc(s_cbHuge);
    Log("malloc(SIZE_MAX) null", pv == NULL);
    Log("malloc(SIZE_MAX) ENOMEM", errno == ENOMEM);
    errno = 0;
    pv = calloc(s_cbHuge / 2, 3);
    Log("calloc overflow null", pv == NULL);
    Log("calloc overflow ENOMEM", errno == ENOMEM);
    pvOther = malloc(8);
    memset(pvOther, 0x08, 8);
    errno = 0;
    pv = realloc(pvOther, s_cbHuge);
    Log("realloc(p, SIZE_MAX) null", pv == NULL);
#if !defined(_WIN32)
    Log("realloc(p, SIZE_MAX) ENOMEM", errno == ENOMEM);
#elif !defined(KAVRA_NO_TRACKING)
    /* Documented for the Windows runtimes, though Wine's msvcrt leaves errno alone. */
    Check(errno == ENOMEM, "a refused realloc sets ENOMEM", __LINE__);
#endif
    if (pv == NULL) {
        Check(((unsigned char*)pvOther)[7] == 0x08, "a refused realloc keeps the block", __LINE__);
        free(pvOther);
    } else {
        free(pv);
    }
}

/* Not seen, by design: leaked here, and missing from the report. */
static void RowNotSeen(void)
{
    void* pv = (malloc)(16);
    memset(pv, 0x16, 16);
    pv = s_pfMalloc(17);
    memset(pv, 0x17, 17);
    pv = MallocAfterUndef(18);
    memset(pv, 0x18, 18);
}

struct Hooks {
    void* (*pfAlloc)(size_t);
    void (*pfFree)(void*);
};

/* A member named like the calls: a field works, and a call through it written with the
   member in parentheses, since a function-like macro needs the name and '(' together. */
struct Allocator {
    void* (*malloc)(size_t);
    void (*free)(void*);
};

static void RowFreeAsAValue(void)
{
    void (*pfFree)(void*) = free;
    struct Hooks hooks = {malloc, free};
    struct Allocator a;
    void* pv;
    pfFree(malloc(10));
    hooks.pfFree(malloc(12));
    hooks.pfFree(hooks.pfAlloc(14));
    a.malloc = malloc;
    a.free = free;
    pv = (a.malloc)(20);
    a.free(pv);
    a.free(malloc(22));
}

/* A compression library's allocator hooks. */
static void* Zalloc(void* pvOpaque, unsigned n, unsigned cb)
{
    void* pv = calloc(n, cb); s_nZallocLine = __LINE__;
    (void)pvOpaque;
    return pv;
}

static void Zfree(void* pvOpaque, void* pv)
{
    (void)pvOpaque;
    free(pv);
}

static void RowHooks(void)
{
    void* (*pfZalloc)(void*, unsigned, unsigned) = Zalloc;
    void (*pfZfree)(void*, void*) = Zfree;
    void* pv = pfZalloc(NULL, 4, 8);
    ExpectTrackedLeak(pv, 32, __FILE__, s_nZallocLine);
    pfZfree(NULL, pfZalloc(NULL, 2, 2));
}

/* Blocks from code built without the header, freed or resized here: safe on every target. */
static void RowBlocksFromElsewhere(void)
{
    void* pv = UntrackedDup("from elsewhere");
    free(pv);
    pv = UntrackedMalloc(10);
    pv = realloc(pv, 100);
    memset(pv, 0x64, 100);
    free(pv);
#if !defined(_WIN32)
    {
        FILE* pf = tmpfile();
        char* psz = NULL;
        size_t cb = 0;
        char* pszPath;
        Check(pf != NULL && fputs("a line longer than the buffer it is read into\n", pf) >= 0, "tmpfile", __LINE__);
        rewind(pf);
        Log("getline", (long)getline(&psz, &cb, pf));
        free(psz);
        pszPath = realpath(".", NULL);
        Check(pszPath != NULL, "realpath", __LINE__);
        free(pszPath);
        fclose(pf);
    }
#endif
}

/* Tracked blocks freed or resized by code built without the header. With glibc the program's
   free and realloc forget their records, so nothing is left behind. Elsewhere the record
   stays, and the report shows a block that is gone: the rule is that such a block goes back
   through code built with the header. */
static void RowTrackedBlocksGoElsewhere(void)
{
    void* pv = malloc(32); int nLine = __LINE__;
    void* pvGrown = malloc(16);
#if !defined(_WIN32) && !defined(KAVRA_TRACK_NO_INTERPOSER)
    FILE* pf = tmpfile();
    char* psz = (char*)malloc(4);
    size_t cb = 4;
    Check(pf != NULL && fputs("a line that getline must read into a bigger block\n", pf) >= 0, "tmpfile", __LINE__);
    rewind(pf);
    Log("getline into a tracked block", (long)getline(&psz, &cb, pf));
    free(psz);
    fclose(pf);
    UntrackedFree(pv);
    pvGrown = UntrackedRealloc(pvGrown, 4096);
    free(pvGrown);
    pv = UntrackedRealloc(malloc(64), 8);
    free(pv);
    (void)nLine;
#else
    ExpectTrackedLeak(pv, 32, __FILE__, nLine);
    UntrackedFree(pv);
    free(pvGrown);
#endif
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        printf("usage: track_case EXPECTED-FILE LOG-FILE\n");
        return 2;
    }
    RowCallsAtTheirLines();
    RowAlignments();
    RowZeroAndRefusedSizes();
    RowNotSeen();
    RowFreeAsAValue();
    RowHooks();
    RowBlocksFromElsewhere();
    RowHeaderAfterSystemHeaders();
    RowOwnFeatureMacro();
#if defined(KAVRA_TRACK_UCRT_ROW)
    RowUniversalRuntime();
#endif
    /* Last: where its freed block stays recorded, a later block at that address would find
       the old record in place and get none of its own. */
    RowTrackedBlocksGoElsewhere();
    return Finish(argv[1], argv[2]);
}
