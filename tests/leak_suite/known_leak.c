/* SPDX-License-Identifier: MIT */
/* Leaks at line 10, which the suite's baseline accepts: its test passes. */
#include <string.h>

#include <kavra.h>

int main(void)
{
    /* The block below is the one the baseline names. */
    char* p = (char*)KAVRA_MALLOC(16);
    if (!p)
        return 1;
    memcpy(p, "a known leak...", 16);
    return 0;
}
