/* SPDX-License-Identifier: MIT */
/* A C host that leaks through each allocating KAVRA_* macro and frees through the others.
   Built twice: as is, the report lists its four leaks; with KAVRA_NO_TRACKING, the same
   call sites reach the untracked twins and the report stays empty. Either way, a size the
   entry points cannot take is refused (null, ENOMEM, nothing recorded), never wrapped. */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "kavra.h"

/* Just past INT32_MAX, sizes whose low 32 bits are small or negative, and SIZE_MAX. */
static const size_t kacbHuge[] = {
    (size_t)INT32_MAX + 1, (size_t)INT32_MAX + 17, (size_t)UINT32_MAX, (size_t)UINT32_MAX - 15, SIZE_MAX,
#if SIZE_MAX > UINT32_MAX
    ((size_t)1 << 32) + 16, ((size_t)1 << 33) | 16, ((size_t)1 << 32) + INT32_MAX + 1,
#endif
};

/* 0 when every huge size is refused by every allocating macro, the old block left alone. */
static int RefuseHugeSizes(void* pvOld)
{
    static const unsigned char kab[8] = {0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47};
    size_t i;
    for (i = 0; i < sizeof(kacbHuge) / sizeof(kacbHuge[0]); ++i) {
        void* pvStaggered = &pvStaggered;
        errno = 0;
        if (KAVRA_MALLOC(kacbHuge[i]) != 0 || errno != ENOMEM)
            return 1;
        errno = 0;
        if (KAVRA_REALLOC(pvOld, kacbHuge[i]) != 0 || errno != ENOMEM)
            return 1;
        errno = 0;
        if (KAVRA_ALIGNED_MALLOC(kacbHuge[i]) != 0 || errno != ENOMEM)
            return 1;
        errno = 0;
        if (KAVRA_STAGGERED_MALLOC(&pvStaggered, kacbHuge[i]) != E_OUTOFMEMORY || errno != ENOMEM ||
            pvStaggered != &pvStaggered)
            return 1;
    }
    return memcmp(pvOld, kab, sizeof(kab)) != 0;
}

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
    memset(pvGrown, 0x47, 8);
    if (RefuseHugeSizes(pvGrown) != 0)
        return 5;
    pvGrown = KAVRA_REALLOC(pvGrown, 48);
    if (pvGrown == 0 || KAVRA_STAGGERED_MALLOC(&pvStaggered, 56) != S_OK)
        return 1;
    /* A free that did not match the allocation's family would crash or corrupt the heap. */
    memset(pvFreed, 0x5a, 16);
    KAVRA_FREE(pvFreed);
    KAVRA_ALIGNED_FREE(pvAlignedFreed);
    return 0;
}
