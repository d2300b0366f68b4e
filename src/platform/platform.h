// SPDX-License-Identifier: MIT
// The operating-system services the library rests on; one implementation per target.
//
// Dependency rule: only src/platform/, the win32 entry routine, the resource script and the
// tools include OS headers. src/tracking/ sees the OS only through this header, and of the
// public header only the status type and values; it knows no entry point. src/alloc/ uses
// tracking and platform, and declares the process-wide state the entry points share
// (alloc/process_state.h). Unit tests link a fake implementation of this header instead.
// Two exceptions, each for its reason:
// - include/kavra.h includes <winerror.h> on Windows: there the entry points return the
//   system's own HRESULT and codes, so a host that includes <windows.h> as well sees one type
//   and one set of values, whichever header comes first.
// - bench/ measures the database itself, white-box: it builds CMemoryDB instances from the
//   tracking objects and the real platform layer, writes their reports through
//   PlatDebugOutput, and includes the OS headers its timing drivers need.
#ifndef KAVRA_PLATFORM_H
#define KAVRA_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace KAVRA {

// Opaque storage for the target's recursive lock; each implementation checks that it fits.
// The largest is a pthread mutex (up to 64 bytes) with its owner and depth.
struct PLATLOCK {
    alignas(16) unsigned char abOpaque[96];
};

// Prepares a lock for use.
void PlatInitLock(PLATLOCK* pLock);
// Recursive: the holder may enter again; every Enter is matched by a Leave.
void PlatEnterLock(PLATLOCK* pLock);
void PlatLeaveLock(PLATLOCK* pLock);
// Gives back what the lock holds of the system (a critical section's debug record on
// Windows; the POSIX lock holds nothing, so it stays usable). Only for a lock that no call
// can reach again: the library is being unloaded and the process goes on.
void PlatDeleteLock(PLATLOCK* pLock);
// Takes the lock at unload, whoever holds it. When its owner is a thread that the system has
// already ended (see PlatOthersEnded), the lock is made anew and taken, and the result is
// false: what it guards may have been caught half-way through a change.
bool PlatSeizeLock(PLATLOCK* pLock);
// True while the library is unloaded because the process ends and the system has already
// ended every other thread, possibly inside a call of ours or of the heap (Windows). Locks
// those threads held stay held for good, the heap's included: nothing may wait on them, and
// no memory may be given back.
bool PlatOthersEnded();
// The Windows entry routine's news of the unload, before the database is destroyed:
// bProcessEnds when the process is ending, false for an unload that leaves it running.
void PlatNoteDetach(bool bProcessEnds);
// Keeps pLock usable in the child of a fork (POSIX): the forking thread holds it across the
// fork, so no copy is taken mid-change, and releases it in parent and child.
void PlatKeepLockAcrossFork(PLATLOCK* pLock);
// Adds one atomically and returns the new value; wraps silently.
int32_t PlatIncrement(volatile int32_t* pn);
// Sends one NUL-terminated message to the debugger output stream (stderr on POSIX).
void PlatDebugOutput(const char* psz);
// Bracket the leak report's messages. On POSIX they are gathered and written to stderr in
// large pieces, byte for byte as sent, and a reader that has gone away (a closed pipe) costs
// the host nothing: no SIGPIPE reaches it, its signal mask and pending signals stay as they
// were. Windows sends each message as it comes, as the debugger stream requires.
void PlatBeginReport();
void PlatEndReport();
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
