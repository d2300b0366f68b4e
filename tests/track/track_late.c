/* SPDX-License-Identifier: MIT */
/* The header included again by hand, after the C library's headers, as a file written for it
   would: harmless, and the calls after it are still the tracked ones. */
#include <stdlib.h>
#include <string.h>

#include "kavra/track.h"
#include "track_expect.h"

void RowHeaderAfterSystemHeaders(void);

void RowHeaderAfterSystemHeaders(void)
{
    void* pv = malloc(44); ExpectTrackedLeak(pv, 44, __FILE__, __LINE__);
    memset(pv, 0x44, 44);
}
