// Windows services: a critical section, the interlocked increment, the debugger output.
#include "platform.h"

#include <stdlib.h>
#include <windows.h>

namespace KAVRA {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PLATLOCK), "critical section must fit");

static CRITICAL_SECTION* AsSection(PLATLOCK* pLock) { return reinterpret_cast<CRITICAL_SECTION*>(pLock->abOpaque); }

void PlatInitLock(PLATLOCK* pLock)
{
    // A short spin before sleeping: the lock is held for a few hundred instructions.
    InitializeCriticalSectionAndSpinCount(AsSection(pLock), 4000);
}

void PlatEnterLock(PLATLOCK* pLock) { EnterCriticalSection(AsSection(pLock)); }

void PlatLeaveLock(PLATLOCK* pLock) { LeaveCriticalSection(AsSection(pLock)); }

int32_t PlatIncrement(volatile int32_t* pn)
{
    return static_cast<int32_t>(InterlockedIncrement(reinterpret_cast<volatile LONG*>(pn)));
}

void PlatDebugOutput(const char* psz) { OutputDebugStringA(psz); }

void* PlatMalloc(size_t cb) { return malloc(cb); }

void* PlatRealloc(void* pv, size_t cb) { return realloc(pv, cb); }

void PlatFree(void* pv) { free(pv); }

} // namespace KAVRA
