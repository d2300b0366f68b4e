/* SPDX-License-Identifier: MIT */
/* A POSIX host with its own, wider HRESULT keeps it: the header leaves the type alone, and
   the library's status still arrives as 32 bits with its sign. */
typedef long HRESULT;
#define _HRESULT_DEFINED

#include "kavra.h"

typedef char kavra_status_is_32_bits[sizeof(kavra_status) == 4 ? 1 : -1];
typedef char host_type_is_kept[sizeof(HRESULT) == sizeof(long) ? 1 : -1];
typedef char failure_stays_negative[E_OUTOFMEMORY < 0 && (HRESULT)E_OUTOFMEMORY < 0 ? 1 : -1];

int kavra_c_header_host_hresult_check(void)
{
    void* pv = 0;
    HRESULT hr = _kavra00(&pv, 8);
    _kavra04(pv);
    return hr == S_OK ? 0 : 1;
}
