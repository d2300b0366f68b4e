/* SPDX-License-Identifier: MIT */
/* Sets kavra's macros aside while a wrapper in this folder reads the C library's real header;
   kavra_track_restore_.h puts them back. */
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
