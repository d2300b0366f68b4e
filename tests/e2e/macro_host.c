/* SPDX-License-Identifier: MIT */
/* A C host that leaks through each allocating KAVRA_* macro and frees through the others.
   Built twice: as is, the report lists its four leaks; with KAVRA_NO_TRACKING, the same
   call sites reach the untracked twins and the report stays empty. */
#include <string.h>

#include "kavra.h"

int main(void)
{
    void* pvStaggered = 0;
    void* pvPlain = KAVRA_MALLOC(24);
    void* pvGrown = KAVRA_MALLOC(8);
    void* pvAligned = KAVRA_ALIGNED_MALLOC(40);
    void* pvFreed = KAVRA_MALLOC(16);
    void* pvAlignedFreed = KAVRA_ALIGNED_MALLOC(16);
    if (pvPlain == 0 || pvGrown == 0 || pvAligned == 0 || pvFreed == 0 || pvAlignedFreed == 0)
        return 1;
    pvGrown = KAVRA_REALLOC(pvGrown, 48);
    if (pvGrown == 0 || KAVRA_STAGGERED_MALLOC(&pvStaggered, 56) != S_OK)
        return 1;
    /* A free that did not match the allocation's family would crash or corrupt the heap. */
    memset(pvFreed, 0x5a, 16);
    KAVRA_FREE(pvFreed);
    KAVRA_ALIGNED_FREE(pvAlignedFreed);
    return 0;
}
