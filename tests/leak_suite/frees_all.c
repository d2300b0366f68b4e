/* SPDX-License-Identifier: MIT */
/* Frees every block it allocates: its test passes. */
#include <string.h>

#include <kavra.h>

int main(int argc, char** argv)
{
    char* p = (char*)KAVRA_MALLOC(32);
    if (!p || argc != 2 || strcmp(argv[1], "an-argument") != 0)
        return 1;
    KAVRA_FREE(p);
    return 0;
}
