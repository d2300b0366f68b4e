/* SPDX-License-Identifier: MIT */
/* The C library's <malloc.h>, read with kavra's macros set aside, then its allocation calls sent to the tracked
   calls (see kavra/track.h). */
#pragma GCC system_header
#include "kavra_track_set_aside_.h"
#include_next <malloc.h>
#include "kavra_track_restore_.h"
#define KAVRA_TRACK_WANT_MALLOC_
#include "../track.h"
