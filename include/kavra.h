/*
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

#if defined(_WIN32)
/* The Windows status type and values, guarded exactly as the system headers guard them, so
   including <windows.h> before or after this header is harmless. */
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef long HRESULT;
#endif
#include <winerror.h>
#define KAVRA_CALL __cdecl
#else
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef int32_t HRESULT;
#endif
#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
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

/* Plain blocks. */
KAVRA_API HRESULT KAVRA_CALL _kavra00(void** ppv, int32_t cb);
KAVRA_API HRESULT KAVRA_CALL _kavra01(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
KAVRA_API HRESULT KAVRA_CALL _kavra02(void** ppv, int32_t cb);
KAVRA_API HRESULT KAVRA_CALL _kavra03(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
KAVRA_API void KAVRA_CALL _kavra04(void* pv);
KAVRA_API void KAVRA_CALL _kavra05(void* pv);
KAVRA_API void* KAVRA_CALL _kavra14(int32_t cb);
KAVRA_API void* KAVRA_CALL _kavra15(int32_t cb, const char* pszFile, int32_t nLine);
KAVRA_API void* KAVRA_CALL _kavra16(void* pv, int32_t cb);
KAVRA_API void* KAVRA_CALL _kavra17(void* pv, int32_t cb, const char* pszFile, int32_t nLine);

/* Aligned (multiple of 32) and staggered blocks; one free for both kinds. */
KAVRA_API HRESULT KAVRA_CALL _kavra06(void** ppv, int32_t cb);
KAVRA_API HRESULT KAVRA_CALL _kavra07(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
KAVRA_API HRESULT KAVRA_CALL _kavra10(void** ppv, int32_t cb);
KAVRA_API HRESULT KAVRA_CALL _kavra11(void** ppv, int32_t cb, const char* pszFile, int32_t nLine);
KAVRA_API void KAVRA_CALL _kavra08(void* pv);
KAVRA_API void KAVRA_CALL _kavra09(void* pv);
KAVRA_API void KAVRA_CALL _kavra12(void* pv); /* the same function as _kavra08 */
KAVRA_API void KAVRA_CALL _kavra13(void* pv); /* the same function as _kavra09 */
KAVRA_API void* KAVRA_CALL _kavra18(int32_t cb);
KAVRA_API void* KAVRA_CALL _kavra19(int32_t cb, const char* pszFile, int32_t nLine);

#ifdef __cplusplus
}
#endif

/* Tracked calls that pass the caller's own position. */
#define KAVRA_MALLOC(cb) _kavra15((cb), __FILE__, __LINE__)
#define KAVRA_REALLOC(pv, cb) _kavra17((pv), (cb), __FILE__, __LINE__)
#define KAVRA_FREE(pv) _kavra05(pv)
#define KAVRA_ALIGNED_MALLOC(cb) _kavra19((cb), __FILE__, __LINE__)
#define KAVRA_STAGGERED_MALLOC(ppv, cb) _kavra11((ppv), (cb), __FILE__, __LINE__)
#define KAVRA_ALIGNED_FREE(pv) _kavra09(pv)

#endif /* KAVRA_H */
