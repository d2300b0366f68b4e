/* SPDX-License-Identifier: MIT */
/* Built without the force-included header: the C library's own calls, as a prebuilt library
   makes them. */
#include "track_untracked.h"

#include <stdlib.h>
#include <string.h>

char* UntrackedDup(const char* psz)
{
    size_t cb = strlen(psz) + 1;
    char* pszCopy = (char*)malloc(cb);
    if (pszCopy != NULL)
        memcpy(pszCopy, psz, cb);
    return pszCopy;
}

void* UntrackedMalloc(size_t cb)
{
    return malloc(cb);
}

void* UntrackedRealloc(void* pv, size_t cb)
{
    return realloc(pv, cb);
}

void UntrackedFree(void* pv)
{
    free(pv);
}
