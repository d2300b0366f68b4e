/*
 * SPDX-License-Identifier: MIT
 * kavra: heap blocks of three kinds (plain, 32-byte aligned, aligned and staggered over
 * sixteen 128-byte offsets), each with a tracked twin that records the caller's file and
 * line, and a leak report of every tracked block still recorded when the library unloads.
 *
 * Usable from C and C++. Sizes are signed 32-bit; statuses are S_OK or E_OUTOFMEMORY.
 * A tracked block must be freed and resized only through the tracked entry points of its
 * family; otherwise its record outlives it and the report reads freed memory.
 */
#ifndef KAVRA_H
#define KAVRA_H

#include <stdint.h>

/* The version of this header, the same as the library's (checked against the build's). */
#define KAVRA_VERSION_MAJOR 1
#define KAVRA_VERSION_MINOR 0
#define KAVRA_VERSION_PATCH 2

/* kavra_status is the entry points' 32-bit status: S_OK (0) on success, the negative
   E_OUTOFMEMORY (0x8007000E) on failure. */
#if defined(_WIN32)
/* The Windows status type and values, guarded exactly as the system headers guard them, so
   including <windows.h> before or after this header is harmless. */
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef long HRESULT;
#endif
#include <winerror.h>
typedef HRESULT kavra_status;
#define KAVRA_CALL __cdecl
#else
typedef int32_t kavra_status;
/* A host with its own HRESULT defines _HRESULT_DEFINED before including this header and keeps
   its type. That type must hold a 32-bit status with its sign (int32_t, or a long that
   widens it): the library returns kavra_status whatever HRESULT means to the host. Test
   statuses with < 0 or against the values below, which are kavra_status unless the host
   defined its own (a host's own E_OUTOFMEMORY must be negative too). */
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef int32_t HRESULT;
#endif
#ifndef S_OK
#define S_OK ((kavra_status)0)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((kavra_status)0x8007000E)
#endif
#define KAVRA_CALL
#endif

/* Windows exports come from the module's export list; elsewhere the 20 names are the only
   symbols the shared object makes visible. */
#if !defined(_WIN32) && defined(__GNUC__)
#define KAVRA_API __attribute__((visibility("default")))
#else
#define KAVRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Every size is an int32_t byte count; the heap sees a negative one as an enormous request.
 * A tracked entry point records the block with a copy of the caller's file name and its line;
 * if the record itself cannot be stored, the block is still served, untracked.
 * A null pointer is ignored by every free.
 */

/* Plain blocks, from the C heap. */
/* Allocates cb bytes into *ppv. S_OK: *ppv is the block (or the heap's answer for cb <= 0,
   possibly null). E_OUTOFMEMORY (cb > 0 only): *ppv is null. */
KAVRA_API kavra_status KAVRA_CALL _kavra00(void** ppv, int32_t cb);
/* _kavra00, tracked. S_OK: the block is recorded (a null one from cb <= 0 too). Failure:
   nothing recorded, and *ppv is null. */
KAVRA_API kavra_status KAVRA_CALL _kavra01(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
/* Resizes *ppv to cb bytes; a null *ppv allocates as _kavra00. S_OK: *ppv is the resized
   block (cb == 0 may free it and leave null). E_OUTOFMEMORY (cb < 0, or the heap refused):
   *ppv and its block are unchanged. */
KAVRA_API kavra_status KAVRA_CALL _kavra02(void** ppv, int32_t cb);
/* _kavra02, tracked. S_OK: the old record is replaced by one for the new block at this file
   and line. Failure: *ppv, its block and its record are unchanged. */
KAVRA_API kavra_status KAVRA_CALL _kavra03(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
/* Frees a plain block. */
KAVRA_API void KAVRA_CALL _kavra04(void* pv);
/* Frees a tracked plain block and removes its record first. */
KAVRA_API void KAVRA_CALL _kavra05(void* pv);
/* Returns a new block of cb bytes, or null when the heap refuses. */
KAVRA_API void* KAVRA_CALL _kavra14(int32_t cb);
/* _kavra14, tracked: the returned block is recorded; null when refused (cb > 0), nothing
   recorded. */
KAVRA_API void* KAVRA_CALL _kavra15(int32_t cb, const char* pszFile, int32_t nLine);
/* Resizes pv as realloc does (null pv allocates). Returns the block, or null with pv and its
   block unchanged when the heap refuses. */
KAVRA_API void* KAVRA_CALL _kavra16(void* pv, int32_t cb);
/* _kavra03 returning the block: null on failure, pv and its record unchanged. */
KAVRA_API void* KAVRA_CALL _kavra17(void* pv, int32_t cb, const char* pszFile, int32_t nLine);

/* Aligned blocks start on a multiple of 32 inside a larger heap block; staggered blocks also
   shift each start by the next of sixteen 128-byte offsets, in turn. A tracked one is recorded
   under that heap block, with the padded size. One free for both kinds. */
/* Allocates an aligned block of cb bytes into *ppv. S_OK: *ppv is the block. E_OUTOFMEMORY
   (a size too large, too negative, or refused by the heap): *ppv is untouched. */
KAVRA_API kavra_status KAVRA_CALL _kavra06(void** ppv, int32_t cb);
/* _kavra06, tracked. S_OK: the block is recorded. Failure: *ppv untouched, nothing recorded. */
KAVRA_API kavra_status KAVRA_CALL _kavra07(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
/* A staggered block into *ppv; as _kavra06, and a failed call still uses up its offset. */
KAVRA_API kavra_status KAVRA_CALL _kavra10(void** ppv, int32_t cb);
/* _kavra10, tracked. S_OK: the block is recorded. Failure: *ppv untouched, nothing recorded. */
KAVRA_API kavra_status KAVRA_CALL _kavra11(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
/* Frees an aligned or staggered block. */
KAVRA_API void KAVRA_CALL _kavra08(void* pv);
/* Frees a tracked aligned or staggered block and removes its record first. */
KAVRA_API void KAVRA_CALL _kavra09(void* pv);
KAVRA_API void KAVRA_CALL _kavra12(void* pv); /* the same function as _kavra08 */
KAVRA_API void KAVRA_CALL _kavra13(void* pv); /* the same function as _kavra09 */
/* Returns a new aligned block of cb bytes, or null when refused. */
KAVRA_API void* KAVRA_CALL _kavra18(int32_t cb);
/* _kavra18, tracked: the returned block is recorded; null when refused, nothing recorded. */
KAVRA_API void* KAVRA_CALL _kavra19(int32_t cb, const char* pszFile, int32_t nLine);

/* The entry points' types, for hosts that look them up with GetProcAddress or dlsym. */
typedef kavra_status(KAVRA_CALL* KAVRA_PFN00)(void** ppv, int32_t cb);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN01)(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN02)(void** ppv, int32_t cb);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN03)(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
typedef void(KAVRA_CALL* KAVRA_PFN04)(void* pv);
typedef void(KAVRA_CALL* KAVRA_PFN05)(void* pv);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN06)(void** ppv, int32_t cb);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN07)(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
typedef void(KAVRA_CALL* KAVRA_PFN08)(void* pv);
typedef void(KAVRA_CALL* KAVRA_PFN09)(void* pv);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN10)(void** ppv, int32_t cb);
typedef kavra_status(KAVRA_CALL* KAVRA_PFN11)(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
typedef void(KAVRA_CALL* KAVRA_PFN12)(void* pv);
typedef void(KAVRA_CALL* KAVRA_PFN13)(void* pv);
typedef void*(KAVRA_CALL* KAVRA_PFN14)(int32_t cb);
typedef void*(KAVRA_CALL* KAVRA_PFN15)(int32_t cb, const char* pszFile, int32_t nLine);
typedef void*(KAVRA_CALL* KAVRA_PFN16)(void* pv, int32_t cb);
typedef void*(KAVRA_CALL* KAVRA_PFN17)(void* pv, int32_t cb, const char* pszFile, int32_t nLine);
typedef void*(KAVRA_CALL* KAVRA_PFN18)(int32_t cb);
typedef void*(KAVRA_CALL* KAVRA_PFN19)(int32_t cb, const char* pszFile, int32_t nLine);

#ifdef __cplusplus
}
#endif

/* Tracked calls that pass the caller's own position. Defining KAVRA_NO_TRACKING before the
   include makes them call the untracked twins, for builds that want no records; define it for
   every file that shares blocks, or a tracked block meets an untracked free.

   They take a size_t, as malloc does, and refuse any size above INT32_MAX, which the entry
   points cannot take: null (E_OUTOFMEMORY for the staggered one) with errno set to ENOMEM,
   nothing recorded and a resized block left as it was. Passed straight on, such a size would
   lose its high bits and come back as a small block the caller believes is large. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define KAVRA_INLINE_ static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define KAVRA_INLINE_ static __inline
#else
#define KAVRA_INLINE_ static
#endif

#include <errno.h>
#include <stddef.h>

/* Whether the entry points can take cb; sets errno when they cannot. */
KAVRA_INLINE_ int kavra_size_fits_(size_t cb)
{
    if (cb <= (size_t)INT32_MAX)
        return 1;
    errno = ENOMEM;
    return 0;
}

KAVRA_INLINE_ void* kavra_malloc_(size_t cb, const char* pszFile, int32_t nLine)
{
    if (!kavra_size_fits_(cb))
        return 0;
#ifndef KAVRA_NO_TRACKING
    return _kavra15((int32_t)cb, pszFile, nLine);
#else
    (void)pszFile, (void)nLine;
    return _kavra14((int32_t)cb);
#endif
}

KAVRA_INLINE_ void* kavra_realloc_(void* pv, size_t cb, const char* pszFile, int32_t nLine)
{
    if (!kavra_size_fits_(cb))
        return 0;
#ifndef KAVRA_NO_TRACKING
    return _kavra17(pv, (int32_t)cb, pszFile, nLine);
#else
    (void)pszFile, (void)nLine;
    return _kavra16(pv, (int32_t)cb);
#endif
}

KAVRA_INLINE_ void* kavra_aligned_malloc_(size_t cb, const char* pszFile, int32_t nLine)
{
    if (!kavra_size_fits_(cb))
        return 0;
#ifndef KAVRA_NO_TRACKING
    return _kavra19((int32_t)cb, pszFile, nLine);
#else
    (void)pszFile, (void)nLine;
    return _kavra18((int32_t)cb);
#endif
}

KAVRA_INLINE_ kavra_status kavra_staggered_malloc_(void** ppv, size_t cb, const char* pszFile, int32_t nLine)
{
    if (!kavra_size_fits_(cb))
        return E_OUTOFMEMORY;
#ifndef KAVRA_NO_TRACKING
    return _kavra11(ppv, (int32_t)cb, pszFile, nLine);
#else
    (void)pszFile, (void)nLine;
    return _kavra10(ppv, (int32_t)cb);
#endif
}

#define KAVRA_MALLOC(cb) kavra_malloc_((cb), __FILE__, __LINE__)
#define KAVRA_REALLOC(pv, cb) kavra_realloc_((pv), (cb), __FILE__, __LINE__)
#define KAVRA_ALIGNED_MALLOC(cb) kavra_aligned_malloc_((cb), __FILE__, __LINE__)
#define KAVRA_STAGGERED_MALLOC(ppv, cb) kavra_staggered_malloc_((ppv), (cb), __FILE__, __LINE__)
#ifndef KAVRA_NO_TRACKING
#define KAVRA_FREE(pv) _kavra05(pv)
#define KAVRA_ALIGNED_FREE(pv) _kavra09(pv)
#else
#define KAVRA_FREE(pv) _kavra04(pv)
#define KAVRA_ALIGNED_FREE(pv) _kavra08(pv)
#endif

#endif /* KAVRA_H */
