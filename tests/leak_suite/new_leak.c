/* SPDX-License-Identifier: MIT */
/* Leaks at a site no baseline names: its test fails, and the report says where. */
#include <string.h>

#include <kavra.h>

int main(void)
{
    char* p = (char*)KAVRA_MALLOC(24);
    if (!p)
        return 1;
    memcpy(p, "a leak nobody knew about", 24);
    return 0;
}
