// SPDX-License-Identifier: MIT
// POSIX services: the lock's life around unload and fork, an atomic increment, and standard
// error as the debugger output stream. The lock itself is lock_futex.cpp on Linux or
// lock_pthread.cpp elsewhere (recursive_lock.h).
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "recursive_lock.h"

namespace KAVRA {

// Nothing is given back, the pthread mutex included (destroying one is a no-op on the systems
// that have the futex, and would make it unusable elsewhere): the lock stays usable, which
// matters at exit, when other modules' teardown may still make tracked calls.
void PlatDeleteLock(PLATLOCK*) {}

// Every thread still runs at unload here, so an ordinary wait suffices.
bool PlatSeizeLock(PLATLOCK* pLock)
{
    PlatEnterLock(pLock);
    return true;
}

bool PlatOthersEnded() { return false; }

void PlatNoteDetach(bool) {}

namespace {

PLATLOCK* g_pForkLock = nullptr;

void ForkPrepare() { PlatEnterLock(g_pForkLock); }

void ForkReleaseInParent() { PlatLeaveLock(g_pForkLock); }

// The child's one thread is the copy of the forking thread and owns the lock under the same
// thread pointer.
void ForkReleaseInChild() { PlatLeaveLockInChild(g_pForkLock); }

} // namespace

void PlatKeepLockAcrossFork(PLATLOCK* pLock)
{
    g_pForkLock = pLock;
    // The C library runs these before it takes its own heap's locks, so a thread that holds
    // ours inside a heap call can still finish and release it. The C library unregisters them
    // at dlclose; a C library that never unloads a library (musl) keeps them, and the lock
    // they name stays with them.
    pthread_atfork(ForkPrepare, ForkReleaseInParent, ForkReleaseInChild);
}

int32_t PlatIncrement(volatile int32_t* pn)
{
    // Unsigned arithmetic so the wrap is defined; the value is read back as signed. One
    // read-modify-write (an exclusive pair or an LSE add on ARM) whose result is this call's
    // own, so no two calls see the same value; the full barrier is more than the counter needs.
    uint32_t n = __atomic_add_fetch(reinterpret_cast<volatile uint32_t*>(pn), 1u, __ATOMIC_SEQ_CST);
    return static_cast<int32_t>(n);
}

namespace {

// Writes all of pch, or as much as standard error takes: a full disk or a closed pipe ends
// the attempt quietly.
void WriteAll(const char* pch, size_t cb)
{
    while (cb > 0) {
        ssize_t n = write(STDERR_FILENO, pch, cb);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        pch += n;
        cb -= static_cast<size_t>(n);
    }
}

// The report's messages, gathered while a report runs. Only the unload report uses it, and
// that holds the database's lock throughout, so one buffer serves. PIPE_BUF bytes at most,
// and whole messages only: a write to a pipe that size is never split, so another thread's
// output can fall between the report's messages but never inside one.
char g_achReport[PIPE_BUF];
size_t g_cbReport = 0;
bool g_bReporting = false;
sigset_t g_maskBefore;
bool g_bPipePending = false;

void FlushReport()
{
    WriteAll(g_achReport, g_cbReport);
    g_cbReport = 0;
}

} // namespace

void PlatDebugOutput(const char* psz)
{
    size_t cb = strlen(psz);
    if (!g_bReporting) {
        WriteAll(psz, cb);
        return;
    }
    if (cb > sizeof(g_achReport) - g_cbReport) {
        FlushReport();
        if (cb > sizeof(g_achReport)) {
            WriteAll(psz, cb);
            return;
        }
    }
    memcpy(g_achReport + g_cbReport, psz, cb);
    g_cbReport += cb;
}

void PlatBeginReport()
{
    // A write to a pipe without a reader raises SIGPIPE in the writing thread. Blocked, it
    // stays pending instead of ending the host; PlatEndReport then takes back the one the
    // writes raised, and only that one.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &g_maskBefore);
    sigset_t pending;
    sigpending(&pending);
    g_bPipePending = sigismember(&pending, SIGPIPE) == 1;
    g_cbReport = 0;
    g_bReporting = true;
}

void PlatEndReport()
{
    FlushReport();
    g_bReporting = false;
    if (!g_bPipePending) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const struct timespec zero = {0, 0};
            sigtimedwait(&pipe, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &g_maskBefore, nullptr);
}

// The heap through its GOT entry rather than the PLT stub: one jump fewer on every untracked
// call. Interposed heaps (preloaded allocators, sanitizers) are still the ones reached.
// glibc declares them noexcept, as these must match; musl's declarations differ.
#if defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__)
extern "C" {
void* malloc(size_t cb) noexcept __attribute__((noplt));
void* realloc(void* pv, size_t cb) noexcept __attribute__((noplt));
void free(void* pv) noexcept __attribute__((noplt));
}
#endif

void* PlatMalloc(size_t cb) { return malloc(cb); }

void* PlatRealloc(void* pv, size_t cb) { return realloc(pv, cb); }

void PlatFree(void* pv) { free(pv); }

} // namespace KAVRA
