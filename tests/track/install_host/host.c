/* SPDX-License-Identifier: MIT */
/* Written with no thought of kavra: it keeps one block and frees another. */
#include <stdlib.h>
#include <string.h>

int main(void)
{
    char* pszKept = malloc(21);
    char* pszCopy = strdup("given back");
    strcpy(pszKept, "kept until the end");
    free(pszCopy);
    return 0;
}
