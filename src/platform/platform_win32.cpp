// SPDX-License-Identifier: MIT
// Windows services: a critical section, the interlocked increment, the debugger output.
#include "platform.h"

#include <stdlib.h>
#include <windows.h>

namespace KAVRA {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PLATLOCK), "critical section must fit");

namespace {

CRITICAL_SECTION* AsSection(PLATLOCK* pLock) { return reinterpret_cast<CRITICAL_SECTION*>(pLock->abOpaque); }

// Set by the entry routine when the process ends: by then the system has ended every
// other thread.
volatile bool g_bOthersEnded = false;

} // namespace

void PlatInitLock(PLATLOCK* pLock)
{
    // A short spin before sleeping: the lock is held for a few hundred instructions.
    InitializeCriticalSectionAndSpinCount(AsSection(pLock), 4000);
}

void PlatEnterLock(PLATLOCK* pLock) { EnterCriticalSection(AsSection(pLock)); }

void PlatLeaveLock(PLATLOCK* pLock) { LeaveCriticalSection(AsSection(pLock)); }

void PlatDeleteLock(PLATLOCK* pLock) { DeleteCriticalSection(AsSection(pLock)); }

bool PlatSeizeLock(PLATLOCK* pLock)
{
    if (!g_bOthersEnded) {
        EnterCriticalSection(AsSection(pLock));
        return true;
    }
    if (TryEnterCriticalSection(AsSection(pLock)))
        return true;
    // Its owner is gone and will never leave it; waiting would hang the exit. The old
    // section is abandoned rather than deleted: the process is ending. Made anew without a
    // debug record, which would come from the process heap, whose lock an ended thread may
    // hold.
    InitializeCriticalSectionEx(AsSection(pLock), 4000, CRITICAL_SECTION_NO_DEBUG_INFO);
    EnterCriticalSection(AsSection(pLock));
    return false;
}

bool PlatOthersEnded() { return g_bOthersEnded; }

void PlatNoteDetach(bool bProcessEnds) { g_bOthersEnded = bProcessEnds; }

void PlatKeepLockAcrossFork(PLATLOCK*) {}

int32_t PlatIncrement(volatile int32_t* pn)
{
    return static_cast<int32_t>(InterlockedIncrement(reinterpret_cast<volatile LONG*>(pn)));
}

void PlatDebugOutput(const char* psz) { OutputDebugStringA(psz); }

void PlatBeginReport() {}

void PlatEndReport() {}

void* PlatMalloc(size_t cb) { return malloc(cb); }

void* PlatRealloc(void* pv, size_t cb) { return realloc(pv, cb); }

void PlatFree(void* pv) { free(pv); }

} // namespace KAVRA
