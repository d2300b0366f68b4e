/* SPDX-License-Identifier: MIT */
/* The program of the capture bench: leaks N tracked blocks of 64 bytes, so that the library's
   report at exit is N headers and 4 rows each (9 debugger texts a leak); or, with "texts",
   sends N texts of one dump row's length itself and leaks nothing.

     capture_leaker N [texts] */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "kavra.h"

int main(int argc, char** argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 10000;
    int i;
    if (argc > 2 && strcmp(argv[2], "texts") == 0) {
        for (i = 0; i < n; ++i)
            OutputDebugStringA("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ");
        return 0;
    }
    for (i = 0; i < n; ++i) {
        unsigned char* pb = (unsigned char*)KAVRA_MALLOC(64);
        if (pb == 0)
            return 1;
        memset(pb, i & 0xff, 64);
    }
    return 0;
}
