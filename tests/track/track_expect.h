/* SPDX-License-Identifier: MIT */
/* What a case program of the force-included header expects: the leaks it makes on purpose,
   as the report's header lines, and a log of what each call returned, which the program's
   untracked build must write byte for byte alike. C89, so every standard can use it. */
#ifndef KAVRA_TRACK_EXPECT_H
#define KAVRA_TRACK_EXPECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A leak the report must show: the block's heap address and size, the caller's position. */
void ExpectLeak(void* pvHeap, long cb, const char* pszFile, int nLine);
/* A leak only a tracked build makes a record of. */
void IgnoreLeak(void* pvHeap, long cb, const char* pszFile, int nLine);
#ifndef KAVRA_NO_TRACKING
#define ExpectTrackedLeak ExpectLeak
#else
#define ExpectTrackedLeak IgnoreLeak
#endif
/* One line of the log. */
void Log(const char* pszWhat, long nValue);
/* A row's check; a failed one makes the program exit with 3 after writing everything. */
void Check(int bOk, const char* pszWhat, int nLine);
/* Writes the expected headers and the log; returns the exit status. */
int Finish(const char* pszExpected, const char* pszLog);

#ifdef __cplusplus
}
#endif

#endif
