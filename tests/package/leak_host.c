/* SPDX-License-Identifier: MIT */
/* A host that knows kavra only from a release: it leaks one tracked block of 24 bytes that
   holds "release leak", and frees the others. It calls the entry points themselves and no C
   runtime function, so that the same source builds for Microsoft's ABI without that runtime
   (entry point main). */
#include <stdint.h>

#include <kavra.h>

int main(void)
{
    static const char szText[] = "release leak";
    char* pcKept = (char*)_kavra15(24, __FILE__, __LINE__); /* the leak */
    char* pcFreed = (char*)_kavra15(40, __FILE__, __LINE__);
    void* pvAligned = _kavra19(100, __FILE__, __LINE__);
    int i;
    if (pcKept == 0 || pcFreed == 0 || pvAligned == 0 || (uintptr_t)pvAligned % 32 != 0)
        return 1;
    for (i = 0; i < 24; ++i)
        pcKept[i] = i < (int)sizeof szText ? szText[i] : 0;
    _kavra05(pcFreed);
    _kavra09(pvAligned);
    return 0;
}
