/*
 * SPDX-License-Identifier: MIT
 * kavra/track.h: tracks a codebase's own C allocation calls without editing a line of it.
 * Force-include it into every C and C++ file (kavra_track(TARGET) in CMake, or the flags of
 * `pkg-config --cflags kavra-track`):
 *
 *   GCC, Clang:  -include kavra/track.h -I<includedir>/kavra/track
 *   Microsoft:   /FI kavra/track.h
 *
 * and link libkavra_track and the library. Each call of malloc, calloc, realloc, strdup and
 * strndup (on POSIX also aligned_alloc and posix_memalign; on Windows _strdup, _aligned_malloc
 * and _aligned_free, and free) then reaches a tracked twin, recorded at the caller's file and
 * line. With KAVRA_NO_TRACKING defined this header is empty and the build is the untracked one.
 *
 * How the calls are caught. The names become function-like macros, but only after the C
 * library's own header has declared them: a macro defined earlier would rewrite those
 * declarations. With GCC and Clang, the headers of -I<includedir>/kavra/track (stdlib.h,
 * string.h, malloc.h, mm_malloc.h, cstdlib, cstring) include the real header where the file
 * includes it and then define the macros, so a file's own _GNU_SOURCE still counts and a file
 * that forgets <stdlib.h> behaves exactly as it does without kavra. Microsoft's compiler has no
 * include_next, so there this header includes the C library's headers itself, first.
 *
 * Frees. With glibc free is left alone: libkavra_track gives the program a free and a realloc
 * that forget the record of a tracked block whoever frees or resizes it (libc's getline, a
 * prebuilt library, a function pointer), then free it as the C library does. On Windows no
 * such replacement exists (nor with other C libraries), so free and _aligned_free are
 * object-like macros: calls, &free and free passed as a callback all reach the tracked free.
 * The README says what crosses safely.
 *
 * What is not seen: calls written (malloc)(n), a name taken as a function pointer (&malloc),
 * code after #undef malloc, and alignments the tracked families cannot serve; those blocks
 * come from the C library untracked, and freeing them through the tracked free is harmless.
 */
#ifndef KAVRA_TRACK_H
#define KAVRA_TRACK_H

#ifndef KAVRA_NO_TRACKING
#define KAVRA_TRACK_ON_ 1

/* No system header here: one would fix the feature-test macros before the file's own. */
#if defined(__SIZE_TYPE__)
/* __extension__: on 64-bit Windows it is a long long, which C89 does not have. */
__extension__ typedef __SIZE_TYPE__ kavra_track_size_t;
#elif defined(_WIN64)
typedef unsigned __int64 kavra_track_size_t;
#else
typedef unsigned int kavra_track_size_t;
#endif

#if defined(_WIN32)
#define KAVRA_TRACK_CALL_ __cdecl
#else
#define KAVRA_TRACK_CALL_
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The tracked calls: each refuses what the C library refuses (null with errno ENOMEM for a
   size the library's 32-bit entry points cannot take, or an overflowing calloc count). */
void* KAVRA_TRACK_CALL_ kavra_track_malloc(kavra_track_size_t cb, const char* pszFile, int nLine);
void* KAVRA_TRACK_CALL_ kavra_track_calloc(kavra_track_size_t n, kavra_track_size_t cb, const char* pszFile,
                                           int nLine);
/* realloc(p, 0) frees p and returns null, as glibc and the Windows runtimes do. */
void* KAVRA_TRACK_CALL_ kavra_track_realloc(void* pv, kavra_track_size_t cb, const char* pszFile, int nLine);
char* KAVRA_TRACK_CALL_ kavra_track_strdup(const char* psz, const char* pszFile, int nLine);
char* KAVRA_TRACK_CALL_ kavra_track_strndup(const char* psz, kavra_track_size_t cchMax, const char* pszFile,
                                            int nLine);
/* The tracked free, where free is a macro (Windows, and C libraries other than glibc). */
void KAVRA_TRACK_CALL_ kavra_track_free(void* pv);
#if defined(_WIN32)
/* _aligned_malloc: alignments up to 32 from the aligned family, larger ones aligned inside a
   tracked plain block that keeps its address below the result, as the aligned family does;
   _aligned_free frees both. Not a power of two: the runtime's own refusal. */
void* KAVRA_TRACK_CALL_ kavra_track_aligned_malloc(kavra_track_size_t cb, kavra_track_size_t nAlign,
                                                   const char* pszFile, int nLine);
void KAVRA_TRACK_CALL_ kavra_track_aligned_free(void* pv);
#else
/* Alignments that malloc already gives take the plain family; any other goes to the C
   library untracked, since free, which gets these blocks back, frees plain blocks only. */
void* kavra_track_aligned_alloc(kavra_track_size_t nAlign, kavra_track_size_t cb, const char* pszFile, int nLine);
int kavra_track_posix_memalign(void** ppv, kavra_track_size_t nAlign, kavra_track_size_t cb, const char* pszFile,
                               int nLine);
#endif

#ifdef __cplusplus
}
/* std::malloc(n) becomes std::kavra_track_malloc(...): the names must be there too. */
namespace std {
using ::kavra_track_calloc;
using ::kavra_track_malloc;
using ::kavra_track_realloc;
using ::kavra_track_strdup;
using ::kavra_track_strndup;
using ::kavra_track_free;
#if !defined(_WIN32)
using ::kavra_track_aligned_alloc;
#endif
} // namespace std
#endif

#if defined(KAVRA_TRACK_DECLARATIONS_ONLY)
#elif defined(__GNUC__) || defined(__clang__)
#if defined(__has_include)
#if !__has_include(<kavra_track_wrappers.h>)
#error "kavra/track.h: add -I<includedir>/kavra/track too (kavra_track() and pkg-config kavra-track do)"
#endif
#endif
#else
/* Microsoft's compiler: the declarations first, then the macros below. */
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#define KAVRA_TRACK_WANT_STDLIB_
#define KAVRA_TRACK_WANT_STRING_
#define KAVRA_TRACK_WANT_MALLOC_
#endif

#endif /* KAVRA_NO_TRACKING */
#endif /* KAVRA_TRACK_H */

/* The macros, each family once a C library header that declares it has been read. Included
   again by the headers of kavra/track/ after each real header. */
#if defined(KAVRA_TRACK_ON_) && !defined(KAVRA_TRACK_DECLARATIONS_ONLY) && !defined(KAVRA_TRACK_READING_)
#if (defined(KAVRA_TRACK_WANT_STDLIB_) || defined(KAVRA_TRACK_WANT_MALLOC_)) && !defined(KAVRA_TRACK_HAS_CORE_)
#define KAVRA_TRACK_HAS_CORE_
#define malloc(cb) kavra_track_malloc((cb), __FILE__, __LINE__)
#define calloc(n, cb) kavra_track_calloc((n), (cb), __FILE__, __LINE__)
#define realloc(pv, cb) kavra_track_realloc((pv), (cb), __FILE__, __LINE__)
#if defined(_WIN32) || !defined(__GLIBC__)
#define free kavra_track_free
#endif
#endif
#if defined(KAVRA_TRACK_WANT_STDLIB_) && !defined(KAVRA_TRACK_HAS_STDLIB_) && !defined(_WIN32)
#define KAVRA_TRACK_HAS_STDLIB_
#define aligned_alloc(nAlign, cb) kavra_track_aligned_alloc((nAlign), (cb), __FILE__, __LINE__)
#define posix_memalign(ppv, nAlign, cb) kavra_track_posix_memalign((ppv), (nAlign), (cb), __FILE__, __LINE__)
#endif
#if (defined(KAVRA_TRACK_WANT_STDLIB_) || defined(KAVRA_TRACK_WANT_MALLOC_)) && !defined(KAVRA_TRACK_HAS_WINALIGN_) && \
    defined(_WIN32)
#define KAVRA_TRACK_HAS_WINALIGN_
#define _aligned_malloc(cb, nAlign) kavra_track_aligned_malloc((cb), (nAlign), __FILE__, __LINE__)
#define _aligned_free kavra_track_aligned_free
#endif
#if defined(KAVRA_TRACK_WANT_STRING_) && !defined(KAVRA_TRACK_HAS_STRING_)
#define KAVRA_TRACK_HAS_STRING_
#define strdup(psz) kavra_track_strdup((psz), __FILE__, __LINE__)
#if defined(_WIN32)
#define _strdup(psz) kavra_track_strdup((psz), __FILE__, __LINE__)
#else
#define strndup(psz, cch) kavra_track_strndup((psz), (cch), __FILE__, __LINE__)
#endif
#endif
#endif
