/* SPDX-License-Identifier: MIT */
/* A file that forgets <stdlib.h>: the compiler must say about it what it says without kavra. */
#include <stdio.h>

int main(void)
{
    char* psz = malloc(4);
    free(psz);
    return psz == NULL;
}
