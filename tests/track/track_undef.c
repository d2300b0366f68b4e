/* SPDX-License-Identifier: MIT */
/* A file that takes the C library's malloc back with #undef, as some libraries do: what it
   allocates is not seen. */
#include <stdlib.h>

#undef malloc

void* MallocAfterUndef(size_t cb);

void* MallocAfterUndef(size_t cb)
{
    return malloc(cb);
}
