/* SPDX-License-Identifier: MIT */
/* Built without the force-included header: the program's bookkeeping is not what it tests. */
#include "track_expect.h"

#include <stdio.h>
#include <string.h>

/* Gathers expected leak lines and log lines in fixed static buffers, which Finish writes to two
   files at the end. A full buffer or a failed check only sets a shared flag, so the remaining rows
   still run; Finish returns 3 for it once both files are written, or 2 if writing fails. */
#define MAX_LEAKS 64
#define MAX_LOG 8192

static char s_aszLeaks[MAX_LEAKS][512];
static int s_nLeaks;
static char s_szLog[MAX_LOG];
static int s_bFailed;

/* At least 8 lowercase hex digits, as the report writes an address. */
static void Hex(char* psz, const void* pv)
{
    char sz[2 * sizeof(void*) + 1];
    size_t u = (size_t)pv;
    int n = 0, i;
    /* Digits come out lowest first: 0x1a2b gives b2a1, is padded to b2a10000 and then reversed to
       00001a2b. */
    do {
        sz[n++] = "0123456789abcdef"[u & 15];
        u >>= 4;
    } while (u != 0);
    while (n < 8)
        sz[n++] = '0';
    for (i = 0; i < n; ++i)
        psz[i] = sz[n - 1 - i];
    psz[n] = '\0';
}

void ExpectLeak(void* pvHeap, long cb, const char* pszFile, int nLine)
{
    char szHex[2 * sizeof(void*) + 1];
    if (s_nLeaks == MAX_LEAKS) {
        s_bFailed = 1;
        return;
    }
    Hex(szHex, pvHeap);
    /* The cap of 400 on the path keeps the whole line within its 512 bytes. */
    sprintf(s_aszLeaks[s_nLeaks++], "%.400s(%d) Addr 0x%s size %ld", pszFile, nLine, szHex, cb);
}

void IgnoreLeak(void* pvHeap, long cb, const char* pszFile, int nLine)
{
    (void)pvHeap, (void)cb, (void)pszFile, (void)nLine;
}

void Log(const char* pszWhat, long nValue)
{
    size_t cch = strlen(s_szLog);
    /* The 32 covers the space, a sign, up to 19 digits, the newline and the terminator. */
    if (cch + strlen(pszWhat) + 32 > MAX_LOG) {
        s_bFailed = 1;
        return;
    }
    sprintf(s_szLog + cch, "%s %ld\n", pszWhat, nValue);
}

void Check(int bOk, const char* pszWhat, int nLine)
{
    if (!bOk) {
        printf("check failed at line %d: %s\n", nLine, pszWhat);
        s_bFailed = 1;
    }
}

int Finish(const char* pszExpected, const char* pszLog)
{
    FILE* pf = fopen(pszExpected, "wb");
    int i;
    if (pf == NULL)
        return 2;
    for (i = 0; i < s_nLeaks; ++i)
        fprintf(pf, "%s\n", s_aszLeaks[i]);
    if (fclose(pf) != 0)
        return 2;
    pf = fopen(pszLog, "wb");
    if (pf == NULL || fputs(s_szLog, pf) < 0 || fclose(pf) != 0)
        return 2;
    fflush(stdout);
    return s_bFailed ? 3 : 0;
}
