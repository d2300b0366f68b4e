/* SPDX-License-Identifier: MIT */
/* The public header compiles as C and, on Windows, beside the system headers either way round,
   and its version is the build's. */
#ifdef _WIN32
#ifdef KAVRA_WINDOWS_FIRST
#include <windows.h>
#endif
#endif
#include "kavra.h"
#ifdef _WIN32
#include <windows.h>
#endif

#if KAVRA_VERSION_MAJOR != KAVRA_BUILD_VERSION_MAJOR || KAVRA_VERSION_MINOR != KAVRA_BUILD_VERSION_MINOR ||            \
    KAVRA_VERSION_PATCH != KAVRA_BUILD_VERSION_PATCH
#error "kavra.h's version macros differ from the project version"
#endif

int kavra_c_header_check(void)
{
    void* pv = 0;
    HRESULT hr = _kavra00(&pv, 8);
    _kavra04(pv);
    pv = KAVRA_MALLOC(8);
    KAVRA_FREE(pv);
    return hr == S_OK && E_OUTOFMEMORY < 0 ? 0 : 1;
}
