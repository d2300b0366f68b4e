/* SPDX-License-Identifier: MIT */
/* What the tracked calls share with the C library's free and realloc of this target. */
#ifndef KAVRA_TRACK_INTERNAL_H
#define KAVRA_TRACK_INTERNAL_H

/* The declarations of kavra/track.h without its macros: this code calls the real ones. */
#define KAVRA_TRACK_DECLARATIONS_ONLY
#include "kavra/track.h"

/* The tracked free of a plain block, whichever way this target frees. */
void TrackFree(void* pv);

#endif
