/* SPDX-License-Identifier: MIT */
/* The C library's <stdlib.h>, read with kavra's macros set aside, then its allocation calls sent to the tracked
   calls (see kavra/track.h). */
#pragma GCC system_header
/* Set while a real header is read, so that one wrapped header read inside another defines
   nothing before the outer one is done. */
#pragma push_macro("KAVRA_TRACK_READING_")
#undef KAVRA_TRACK_READING_
#define KAVRA_TRACK_READING_ 1
#pragma push_macro("malloc")
#pragma push_macro("calloc")
#pragma push_macro("realloc")
#pragma push_macro("free")
#pragma push_macro("strdup")
#pragma push_macro("strndup")
#pragma push_macro("_strdup")
#pragma push_macro("aligned_alloc")
#pragma push_macro("posix_memalign")
#pragma push_macro("_aligned_malloc")
#pragma push_macro("_aligned_free")
#undef malloc
#undef calloc
#undef realloc
#undef free
#undef strdup
#undef strndup
#undef _strdup
#undef aligned_alloc
#undef posix_memalign
#undef _aligned_malloc
#undef _aligned_free
#include_next <stdlib.h>
#pragma pop_macro("malloc")
#pragma pop_macro("calloc")
#pragma pop_macro("realloc")
#pragma pop_macro("free")
#pragma pop_macro("strdup")
#pragma pop_macro("strndup")
#pragma pop_macro("_strdup")
#pragma pop_macro("aligned_alloc")
#pragma pop_macro("posix_memalign")
#pragma pop_macro("_aligned_malloc")
#pragma pop_macro("_aligned_free")
#pragma pop_macro("KAVRA_TRACK_READING_")
#define KAVRA_TRACK_WANT_STDLIB_
#include "../track.h"
