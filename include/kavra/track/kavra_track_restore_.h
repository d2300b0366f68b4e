/* SPDX-License-Identifier: MIT */
/* Puts back what kavra_track_set_aside_.h set aside. */
#pragma GCC system_header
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
