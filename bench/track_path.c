/* SPDX-License-Identifier: MIT */
/* The force-included header's path against the tracked twins called directly: a free and
   malloc pair, and a realloc, each timed as the best of several rounds over the same live
   set. Built with kavra_track(); the direct loops name the twins themselves. With glibc the
   program's free is the header library's, so a direct _kavra05 reaches it too: the library
   frees the block by a tail call, and the replacement, which cannot tell that call from the
   program's own, removes the (already removed) record a second time.

     kavra_track_path [ROUNDS] */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kavra.h"

#define LIVE 256
#define OPS 200000

static void* s_apv[LIVE];

static double Seconds(void)
{
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double HeaderPairs(void)
{
    double t = Seconds();
    size_t i;
    for (i = 0; i < OPS; ++i) {
        size_t k = (i * 7919) % LIVE;
        free(s_apv[k]);
        s_apv[k] = malloc(16 + (i & 127));
    }
    return (Seconds() - t) * 1e9 / OPS;
}

static double DirectPairs(void)
{
    double t = Seconds();
    size_t i;
    for (i = 0; i < OPS; ++i) {
        size_t k = (i * 7919) % LIVE;
        _kavra05(s_apv[k]);
        s_apv[k] = _kavra15((int32_t)(16 + (i & 127)), __FILE__, __LINE__);
    }
    return (Seconds() - t) * 1e9 / OPS;
}

static double HeaderResizes(void)
{
    double t = Seconds();
    size_t i;
    for (i = 0; i < OPS; ++i) {
        size_t k = (i * 7919) % LIVE;
        s_apv[k] = realloc(s_apv[k], 16 + (i & 255));
    }
    return (Seconds() - t) * 1e9 / OPS;
}

static double DirectResizes(void)
{
    double t = Seconds();
    size_t i;
    for (i = 0; i < OPS; ++i) {
        size_t k = (i * 7919) % LIVE;
        s_apv[k] = _kavra17(s_apv[k], (int32_t)(16 + (i & 255)), __FILE__, __LINE__);
    }
    return (Seconds() - t) * 1e9 / OPS;
}

static void Clear(void)
{
    size_t k;
    for (k = 0; k < LIVE; ++k) {
        _kavra05(s_apv[k]);
        s_apv[k] = NULL;
    }
}

/* The best of nRounds of each of two loops, taken in turn so that both see the same machine. */
static void Best(double (*pfnA)(void), double (*pfnB)(void), int nRounds, double* pnsA, double* pnsB)
{
    int r;
    *pnsA = *pnsB = 1e30;
    for (r = 0; r < nRounds; ++r) {
        double nsA = pfnA(), nsB;
        Clear();
        nsB = pfnB();
        Clear();
        if (nsA < *pnsA)
            *pnsA = nsA;
        if (nsB < *pnsB)
            *pnsB = nsB;
    }
}

int main(int argc, char** argv)
{
    int nRounds = argc > 1 ? atoi(argv[1]) : 9;
    double nsHeaderPair, nsDirectPair, nsHeaderResize, nsDirectResize;
    Best(HeaderPairs, DirectPairs, nRounds, &nsHeaderPair, &nsDirectPair);
    Best(HeaderResizes, DirectResizes, nRounds, &nsHeaderResize, &nsDirectResize);
    printf("free + malloc:  header %.1f ns, direct twins %.1f ns, difference %+.1f ns (%+.1f%%)\n", nsHeaderPair,
           nsDirectPair, nsHeaderPair - nsDirectPair, 100.0 * (nsHeaderPair - nsDirectPair) / nsDirectPair);
    printf("realloc:        header %.1f ns, direct twins %.1f ns, difference %+.1f ns (%+.1f%%)\n", nsHeaderResize,
           nsDirectResize, nsHeaderResize - nsDirectResize, 100.0 * (nsHeaderResize - nsDirectResize) / nsDirectResize);
    return 0;
}
