/* SPDX-License-Identifier: MIT */
/* A host compiled for Microsoft's ABI and linked through kavra.lib alone, with no C runtime:
   every entry point is called once through its import, and the exit status names the first
   call that misbehaved. */
#include <stdint.h>

#include "kavra.h"

static int Aligned(void* pv) { return ((uintptr_t)pv & 31) == 0; }

int __cdecl HostEntry(void)
{
    void* pv = 0;
    void* pvTracked = 0;
    char* pc;
    if (_kavra00(&pv, 16) != S_OK || pv == 0)
        return 10;
    if (_kavra02(&pv, 64) != S_OK || pv == 0)
        return 11;
    ((char*)pv)[63] = 1;
    _kavra04(pv);
    if (_kavra01(&pvTracked, 16, __FILE__, __LINE__) != S_OK)
        return 12;
    if (_kavra03(&pvTracked, 32, __FILE__, __LINE__) != S_OK)
        return 13;
    _kavra05(pvTracked);
    if (_kavra06(&pv, 100) != S_OK || !Aligned(pv))
        return 14;
    _kavra08(pv);
    if (_kavra07(&pv, 100, __FILE__, __LINE__) != S_OK || !Aligned(pv))
        return 15;
    _kavra09(pv);
    if (_kavra10(&pv, 100) != S_OK || !Aligned(pv))
        return 16;
    _kavra12(pv);
    if (_kavra11(&pv, 100, __FILE__, __LINE__) != S_OK || !Aligned(pv))
        return 17;
    _kavra13(pv);
    pc = (char*)_kavra14(8);
    if (pc == 0 || (pc = (char*)_kavra16(pc, 80)) == 0)
        return 18;
    pc[79] = 1;
    _kavra04(pc);
    pc = (char*)_kavra15(8, __FILE__, __LINE__);
    if (pc == 0 || (pc = (char*)_kavra17(pc, 80, __FILE__, __LINE__)) == 0)
        return 19;
    _kavra05(pc);
    pv = _kavra18(40);
    if (pv == 0 || !Aligned(pv))
        return 20;
    _kavra08(pv);
    pv = _kavra19(40, __FILE__, __LINE__);
    if (pv == 0 || !Aligned(pv))
        return 21;
    _kavra09(pv);
    /* A refused request reports the failure status through the import too. */
    if (_kavra06(&pv, INT32_MIN) != E_OUTOFMEMORY)
        return 22;
    return 0;
}
