/* SPDX-License-Identifier: MIT */
/* The C library's <string.h>, read with kavra's macros set aside, then strdup and strndup sent to the tracked
   calls (see kavra/track.h). */
#pragma GCC system_header
#include "kavra_track_set_aside_.h"
#include_next <string.h>
#include "kavra_track_restore_.h"
#define KAVRA_TRACK_WANT_STRING_
#include "../track.h"
