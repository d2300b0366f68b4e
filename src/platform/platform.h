// The operating-system services the library rests on; one implementation per target.
//
// Dependency rule: only src/platform/, the win32 entry routine, the resource script and the
// tools include OS headers. src/tracking/ sees the OS only through this header; src/alloc/
// uses tracking and platform. Unit tests link a fake implementation of this header instead.
#ifndef KAVRA_PLATFORM_H
#define KAVRA_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace KAVRA {

// Opaque storage for the target's recursive lock; each implementation checks that it fits.
struct PLATLOCK {
    alignas(16) unsigned char abOpaque[64];
};

// Prepares a lock for use. Never torn down: a lock outlives every call that may reach it.
void PlatInitLock(PLATLOCK* pLock);
// Recursive: the holder may enter again; every Enter is matched by a Leave.
void PlatEnterLock(PLATLOCK* pLock);
void PlatLeaveLock(PLATLOCK* pLock);
// Adds one atomically and returns the new value; wraps silently.
int32_t PlatIncrement(volatile int32_t* pn);
// Sends one NUL-terminated message to the debugger output stream (stderr on POSIX).
void PlatDebugOutput(const char* psz);
// The runtime library's heap. Every block of the library and of its bookkeeping comes from
// here, so a test build can refuse or count requests without touching the callers.
void* PlatMalloc(size_t cb);
void* PlatRealloc(void* pv, size_t cb);
void PlatFree(void* pv);

// Holds a lock for one scope; every way out releases it.
class CLockGuard {
public:
    explicit CLockGuard(PLATLOCK* p) : m_pLock(p) { PlatEnterLock(m_pLock); }
    ~CLockGuard() { PlatLeaveLock(m_pLock); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    PLATLOCK* m_pLock;
};

} // namespace KAVRA

#endif
