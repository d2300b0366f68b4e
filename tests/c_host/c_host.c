/* SPDX-License-Identifier: MIT */
/* A host written in C, for every POSIX target, the C libraries without a C++ library among
   them (musl). It writes the report it expects, built from the written format alone, for the
   driver (check_c_host.cmake) to compare with its standard error.

     c_host unload LIBRARY EXPECTED   two cycles of load, leak and dlclose; says on standard
                                      output whether dlclose unloaded the library
     c_host fork LIBRARY              children forked while 4 threads churn tracked calls must
                                      make tracked calls too, and nothing leaks
     c_host exit LIBRARY EXPECTED     exit() while 4 threads churn: the report holds the leaks
                                      made before them
     c_host closed-pipe LIBRARY       a child whose standard error has no reader leaks and
                                      exits normally
     c_host_linked layout EXPECTED    aligned and staggered blocks keep their layout on this
                                      C library's heap; one leak is reported at exit */
#include <dlfcn.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kavra.h"

static KAVRA_PFN01 g_pfnAllocStatus;
static KAVRA_PFN05 g_pfnFree;
static KAVRA_PFN10 g_pfnStaggered;
static KAVRA_PFN11 g_pfnStaggeredTracked;
static KAVRA_PFN08 g_pfnAlignedFree;
static KAVRA_PFN09 g_pfnAlignedFreeTracked;
static KAVRA_PFN15 g_pfnAlloc;
static KAVRA_PFN18 g_pfnAligned;
static KAVRA_PFN19 g_pfnAlignedTracked;

static int Fail(const char* pszWhat)
{
    fprintf(stdout, "c_host: %s\n", pszWhat);
    return 1;
}

#ifdef KAVRA_HOST_LINKED
static void* Load(const char* pszLibrary)
{
    (void)pszLibrary;
    g_pfnAllocStatus = _kavra01;
    g_pfnFree = _kavra05;
    g_pfnStaggered = _kavra10;
    g_pfnStaggeredTracked = _kavra11;
    g_pfnAlignedFree = _kavra08;
    g_pfnAlignedFreeTracked = _kavra09;
    g_pfnAlloc = _kavra15;
    g_pfnAligned = _kavra18;
    g_pfnAlignedTracked = _kavra19;
    return &g_pfnAlloc;
}
#else
/* A function pointer from dlsym: POSIX guarantees that it converts. */
#define KAVRA_LOOKUP(h, pfn, name) memcpy(&(pfn), &(void*){dlsym((h), (name))}, sizeof(pfn))

static void* Load(const char* pszLibrary)
{
    void* h = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == NULL)
        return NULL;
    KAVRA_LOOKUP(h, g_pfnAllocStatus, "_kavra01");
    KAVRA_LOOKUP(h, g_pfnFree, "_kavra05");
    KAVRA_LOOKUP(h, g_pfnStaggered, "_kavra10");
    KAVRA_LOOKUP(h, g_pfnStaggeredTracked, "_kavra11");
    KAVRA_LOOKUP(h, g_pfnAlignedFree, "_kavra08");
    KAVRA_LOOKUP(h, g_pfnAlignedFreeTracked, "_kavra09");
    KAVRA_LOOKUP(h, g_pfnAlloc, "_kavra15");
    KAVRA_LOOKUP(h, g_pfnAligned, "_kavra18");
    KAVRA_LOOKUP(h, g_pfnAlignedTracked, "_kavra19");
    if (!g_pfnAllocStatus || !g_pfnFree || !g_pfnStaggered || !g_pfnStaggeredTracked || !g_pfnAlignedFree ||
        !g_pfnAlignedFreeTracked || !g_pfnAlloc || !g_pfnAligned || !g_pfnAlignedTracked)
        return NULL;
    return h;
}
#endif

/* One record the report must show. */
typedef struct {
    uintptr_t addr;
    int32_t cb;
    const char* pszFile;
    int32_t nLine;
} Leak;

static int CompareDescending(const void* pa, const void* pb)
{
    uintptr_t a = ((const Leak*)pa)->addr, b = ((const Leak*)pb)->addr;
    return a < b ? 1 : a > b ? -1 : 0;
}

/* The report of nLeaks records, highest address first: a header line, then rows of 16 bytes,
   each value as two lowercase digits and a space, each row followed by a line break. */
static void WriteReport(FILE* pf, Leak* aLeaks, size_t nLeaks)
{
    qsort(aLeaks, nLeaks, sizeof(Leak), CompareDescending);
    for (size_t i = 0; i < nLeaks; ++i) {
        const Leak* p = &aLeaks[i];
        fprintf(pf, "%s(%" PRId32 ") Addr 0x%08" PRIxPTR " size %" PRId32 "\r\n", p->pszFile ? p->pszFile : "UNKNOWN FILE",
                p->nLine, p->addr, p->cb);
        const unsigned char* pb = (const unsigned char*)p->addr;
        for (int32_t off = 0; off < p->cb; off += 16) {
            for (int32_t j = off; j < p->cb && j < off + 16; ++j)
                fprintf(pf, "%02x ", pb[j]);
            fputs("\r\n", pf);
        }
    }
}

/* The heap block under an aligned or staggered block: the word just below it. */
static uintptr_t RawOf(void* pv) { return ((uintptr_t*)pv)[-1]; }

/* Leaks one block of each tracked family, one without a file name, and frees one, adding
   what the report must show to aLeaks. Returns the count added, or 0 on a failure. */
static size_t LeakCycle(Leak* aLeaks, int nCycle)
{
    int32_t nBase = 100 * nCycle;
    void* pvPlain = g_pfnAlloc(24, "c_host.c", nBase + 1);
    void* pvStatus = NULL;
    kavra_status hr = g_pfnAllocStatus(&pvStatus, 40, "plain/status.c", nBase + 2);
    void* pvAligned = g_pfnAlignedTracked(40, "aligned.c", nBase + 3);
    void* pvStaggered = NULL;
    kavra_status hrStaggered = g_pfnStaggeredTracked(&pvStaggered, 56, "staggered.c", nBase + 4);
    void* pvNoName = g_pfnAlloc(3, NULL, nBase + 5);
    void* pvFreed = g_pfnAlloc(16, "freed.c", nBase + 6);
    if (!pvPlain || hr != S_OK || !pvAligned || hrStaggered != S_OK || !pvNoName || !pvFreed)
        return 0;
    memset(pvPlain, 0xa0 + nCycle, 24);
    memset(pvStatus, 0x11, 40);
    memset(pvAligned, 0x22, 40);
    memset(pvStaggered, 0x33, 56);
    memcpy(pvNoName, "abc", 3);
    g_pfnFree(pvFreed);
    /* Sizes from the layout's rule: 40 and 56 round up to 64, plus 132 (aligned) or 2180. */
    Leak a[] = {{(uintptr_t)pvPlain, 24, "c_host.c", nBase + 1},
                {(uintptr_t)pvStatus, 40, "plain/status.c", nBase + 2},
                {RawOf(pvAligned), 64 + 132, "aligned.c", nBase + 3},
                {RawOf(pvStaggered), 64 + 2180, "staggered.c", nBase + 4},
                {(uintptr_t)pvNoName, 3, NULL, nBase + 5}};
    memcpy(aLeaks, a, sizeof a);
    return sizeof a / sizeof a[0];
}

/* A C library may keep a library loaded after its last dlclose (musl never unloads one):
   then the report comes at exit, once, with the records of every cycle. */
static int Unload(const char* pszLibrary, const char* pszExpected)
{
    Leak aLeaks[16];
    size_t nLeaks = 0;
    int bUnloaded = 1;
    FILE* pf = fopen(pszExpected, "wb");
    if (pf == NULL)
        return Fail("cannot write the expected report");
    for (int nCycle = 1; nCycle <= 2; ++nCycle) {
        void* h = Load(pszLibrary);
        if (h == NULL)
            return Fail(dlerror());
        size_t n = LeakCycle(aLeaks + nLeaks, nCycle);
        if (n == 0)
            return Fail("a tracked allocation failed");
        nLeaks += n;
        if (bUnloaded) {
            /* What this cycle's dlclose must print if it unloads. */
            WriteReport(pf, aLeaks, nLeaks);
            fflush(pf);
        }
        dlclose(h);
        void* hStill = dlopen(pszLibrary, RTLD_NOW | RTLD_NOLOAD);
        if (hStill != NULL)
            dlclose(hStill);
        if (bUnloaded && hStill != NULL) {
            /* Kept: nothing was printed; the whole report moves to the end. */
            if (ftruncate(fileno(pf), 0) != 0 || fseek(pf, 0, SEEK_SET) != 0)
                return Fail("cannot rewrite the expected report");
            bUnloaded = 0;
        }
        fprintf(stderr, "c_host: cycle %d closed\n", nCycle);
        fprintf(pf, "c_host: cycle %d closed\n", nCycle);
        if (bUnloaded)
            nLeaks = 0;
    }
    if (!bUnloaded)
        WriteReport(pf, aLeaks, nLeaks);
    if (fclose(pf) != 0)
        return Fail("cannot write the expected report");
    fprintf(stdout, "%s\n", bUnloaded ? "unloaded at dlclose" : "kept until exit");
    return 0;
}

static int g_bStop; /* atomic */

/* Tracked plain blocks, and aligned ones unless pvPlainOnly is set. A report at exit reads
   the bytes of every block still recorded, and an aligned block's stored word is written
   after its record is made: such a report may read it mid-write, which a thread checker
   rightly calls a race, so the exit scenario churns plain blocks alone. */
static void* Churn(void* pvPlainOnly)
{
    while (!__atomic_load_n(&g_bStop, __ATOMIC_RELAXED)) {
        void* p = g_pfnAlloc(32, "churn.c", 1);
        if (pvPlainOnly == NULL)
            g_pfnAlignedFreeTracked(g_pfnAlignedTracked(32, "churn.c", 2));
        g_pfnFree(p);
    }
    return NULL;
}

static int Fork(const char* pszLibrary)
{
    enum { kThreads = 4, kChildren = 20 };
    if (Load(pszLibrary) == NULL)
        return Fail(dlerror());
    pthread_t aThreads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&aThreads[i], NULL, Churn, NULL) != 0)
            return Fail("cannot start a thread");
    int nBad = 0;
    for (int c = 0; c < kChildren; ++c) {
        usleep(2000);
        pid_t pid = fork();
        if (pid < 0)
            return Fail("fork failed");
        if (pid == 0) {
            /* A lock inherited held would hang here; the alarm ends such a child. Its own
               records go with it: _exit runs no report. */
            alarm(60);
            for (int i = 0; i < 100; ++i)
                g_pfnFree(g_pfnAlloc(i, "child.c", i));
            _exit(0);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stdout, "c_host: child %d ended with status 0x%x\n", c, status);
            ++nBad;
        }
    }
    __atomic_store_n(&g_bStop, 1, __ATOMIC_RELAXED);
    for (int i = 0; i < kThreads; ++i)
        pthread_join(aThreads[i], NULL);
    if (nBad != 0)
        return 1;
    fprintf(stdout, "fork: %d children ok\n", kChildren);
    return 0;
}

/* exit() while threads churn tracked calls: the report waits for the call in flight, and
   holds every block leaked before the threads started, each record whole (the driver checks
   both; the churn's own records in flight may come too). */
static int ExitWithThreads(const char* pszLibrary, const char* pszExpected)
{
    enum { kThreads = 4 };
    Leak aLeaks[8];
    if (Load(pszLibrary) == NULL)
        return Fail(dlerror());
    size_t nLeaks = LeakCycle(aLeaks, 1);
    if (nLeaks == 0)
        return Fail("a tracked allocation failed");
    FILE* pf = fopen(pszExpected, "wb");
    if (pf == NULL)
        return Fail("cannot write the expected report");
    WriteReport(pf, aLeaks, nLeaks);
    if (fclose(pf) != 0)
        return Fail("cannot write the expected report");
    pthread_t aThreads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&aThreads[i], NULL, Churn, &g_bStop) != 0)
            return Fail("cannot start a thread");
    usleep(5000);
    fprintf(stdout, "exit: threads running\n");
    exit(0);
}

/* Standard error is a pipe whose reader has gone: the report's writes fail, and the child
   that leaks must still end normally, its buffered standard output written. */
static int ClosedPipe(const char* pszLibrary)
{
    int fds[2];
    if (pipe(fds) != 0)
        return Fail("no pipe");
    close(fds[0]);
    pid_t pid = fork();
    if (pid < 0)
        return Fail("fork failed");
    if (pid == 0) {
        static char achOut[256];
        setvbuf(stdout, achOut, _IOFBF, sizeof achOut);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        signal(SIGPIPE, SIG_DFL);
        Leak aLeaks[8];
        if (Load(pszLibrary) == NULL || LeakCycle(aLeaks, 1) == 0)
            _exit(2);
        fprintf(stdout, "closed-pipe: child ok\n");
        exit(0);
    }
    close(fds[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stdout, "c_host: the child ended with status 0x%x\n", status);
        return 1;
    }
    fprintf(stdout, "closed-pipe: ok\n");
    return 0;
}

/* With a heap that returns multiples of 8, the aligned start lies 8, 16, 24 or 32 bytes past
   the heap block (past the stagger offset for a staggered block), on a multiple of 32. */
static int CheckLayout(void* pv, int32_t cb, uint32_t nOffset)
{
    uintptr_t a = (uintptr_t)pv, raw = RawOf(pv);
    uintptr_t gap = a - raw - nOffset;
    if (raw % 8 != 0 || a % 32 != 0 || a < raw + nOffset || (gap != 8 && gap != 16 && gap != 24 && gap != 32)) {
        fprintf(stdout, "c_host: size %" PRId32 ": block %#" PRIxPTR " over heap block %#" PRIxPTR " (offset %u)\n", cb, a,
                raw, nOffset);
        return 0;
    }
    memset(pv, 0x5a, (size_t)cb); /* the caller's bytes fit */
    return 1;
}

static int Layout(const char* pszExpected)
{
    if (Load(NULL) == NULL)
        return Fail("no entry points");
    static const int32_t kSizes[] = {0, 1, 7, 8, 31, 32, 33, 100, 127, 128, 129, 1000, 4095, 4096, 65536, 1 << 20};
    int nStaggered = 0;
    for (size_t i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i) {
        int32_t cb = kSizes[i];
        void* pv = g_pfnAligned(cb);
        if (pv == NULL || !CheckLayout(pv, cb, 0))
            return Fail("aligned block out of layout");
        g_pfnAlignedFree(pv);
        for (int k = 0; k < 17; ++k) {
            void* ps = NULL;
            if (g_pfnStaggered(&ps, cb) != S_OK)
                return Fail("staggered allocation failed");
            /* The n-th staggered block of the process takes offset 128 * (n mod 16). */
            ++nStaggered;
            if (!CheckLayout(ps, cb, 128u * ((uint32_t)nStaggered % 16)))
                return Fail("staggered block out of layout");
            g_pfnAlignedFree(ps);
        }
    }
    void* pvLeak = g_pfnAlignedTracked(100, "layout.c", 9);
    if (pvLeak == NULL)
        return Fail("tracked aligned allocation failed");
    memset(pvLeak, 0x44, 100);
    Leak leak = {RawOf(pvLeak), 128 + 132, "layout.c", 9};
    FILE* pf = fopen(pszExpected, "wb");
    if (pf == NULL)
        return Fail("cannot write the expected report");
    WriteReport(pf, &leak, 1);
    if (fclose(pf) != 0)
        return Fail("cannot write the expected report");
    fprintf(stdout, "layout: ok\n");
    return 0;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 4 && strcmp(argv[1], "unload") == 0)
        return Unload(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "fork") == 0)
        return Fork(argv[2]);
    if (argc == 4 && strcmp(argv[1], "exit") == 0)
        return ExitWithThreads(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "closed-pipe") == 0)
        return ClosedPipe(argv[2]);
    if (argc == 3 && strcmp(argv[1], "layout") == 0)
        return Layout(argv[2]);
    return Fail("usage: c_host unload|exit LIBRARY EXPECTED | fork|closed-pipe LIBRARY | layout EXPECTED");
}
