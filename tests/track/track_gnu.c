/* SPDX-License-Identifier: MIT */
/* A file that asks for GNU extensions before its first include, as many do: they must still
   be declared (built with warnings as errors, an undeclared one fails the build). */
#if !defined(_WIN32)
#define _GNU_SOURCE
#endif
#include <stdlib.h>
#include <string.h>

#include "track_expect.h"

void RowOwnFeatureMacro(void);

void RowOwnFeatureMacro(void)
{
#if !defined(_WIN32)
    static const char kszHay[] = "needle in a haystack";
    char szCopy[8];
    Log("memmem offset", (long)((const char*)memmem(kszHay, sizeof(kszHay) - 1, "hay", 3) - kszHay));
    Log("strchrnul end", (long)(strchrnul(kszHay, '#') - kszHay));
    Log("mempcpy end", (long)((char*)mempcpy(szCopy, "abc", 3) - szCopy));
#endif
    Log("feature macro file", 1);
}
