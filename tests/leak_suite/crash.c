/* SPDX-License-Identifier: MIT */
/* Dies of an access violation before it could unload: its test fails although no leak was read. */
#include <kavra.h>

int main(void)
{
    volatile int* pn = (volatile int*)KAVRA_MALLOC(4);
    if (pn)
        KAVRA_FREE((void*)pn);
    pn = 0;
    *pn = 1;
    return 0;
}
