/* SPDX-License-Identifier: MIT */
/* A C host that knows kavra only through pkg-config's flags. */
#include <kavra.h>
#include <stdint.h>
#include <stdio.h>

int main(void)
{
    void* pv = 0;
    if (_kavra07(&pv, 100, __FILE__, __LINE__) != S_OK || (uintptr_t)pv % 32 != 0)
        return 1;
    _kavra09(pv);
    puts("install host: ok");
    return 0;
}
