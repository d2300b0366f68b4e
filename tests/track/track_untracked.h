/* SPDX-License-Identifier: MIT */
/* Code built without the force-included header, as a prebuilt library is. */
#ifndef KAVRA_TRACK_UNTRACKED_H
#define KAVRA_TRACK_UNTRACKED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
char* UntrackedDup(const char* psz);
void* UntrackedMalloc(size_t cb);
void* UntrackedRealloc(void* pv, size_t cb);
void UntrackedFree(void* pv);
#ifdef __cplusplus
}
#endif

#endif
