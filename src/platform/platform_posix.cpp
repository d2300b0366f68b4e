// SPDX-License-Identifier: MIT
// Linux services: a recursive lock that spins briefly before it sleeps on a futex, an atomic
// increment, and standard error as the debugger output stream.
#include "platform.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace KAVRA {
namespace {

// State: 0 free, 1 held, 2 held with possible sleepers. The owner and depth make it
// recursive; only the owner reads its own id back, so relaxed order suffices for them.
struct RecursiveLock {
    std::atomic<int32_t> nState;
    int32_t nDepth;
    std::atomic<uintptr_t> idOwner;
};

static_assert(sizeof(RecursiveLock) <= sizeof(PLATLOCK), "lock must fit");

RecursiveLock* AsLock(PLATLOCK* pLock) { return reinterpret_cast<RecursiveLock*>(pLock->abOpaque); }

// The thread pointer names the running thread as pthread_self does, read in one instruction
// instead of a call into the C library on every lock operation.
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define KAVRA_HAVE_THREAD_POINTER 1
#endif
#endif

inline uintptr_t SelfId()
{
#ifdef KAVRA_HAVE_THREAD_POINTER
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return static_cast<uintptr_t>(pthread_self());
#endif
}

void FutexWait(std::atomic<int32_t>* pn, int32_t nExpected)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(pn), FUTEX_WAIT_PRIVATE, nExpected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int32_t>* pn)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(pn), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

const int kSpinRounds = 20;
const int kMaxPause = 64;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins while the holder is likely to be done soon: the tracker holds the lock for well under
// a microsecond per operation. The pauses between looks double up to a ceiling, so waiters
// leave the lock's line to the holder, which usually takes the lock again at once and runs on
// with a warm cache. The bound (some 960 pauses, tens of microseconds) keeps a machine with
// fewer cores than waiters from burning the holder's time slice; past it the thread sleeps.
__attribute__((noinline)) void AcquireSlow(RecursiveLock* p)
{
    // A thread that has slept takes the lock as 2: other sleepers may be waiting for the
    // wake-up that its own unlock must then pass on.
    int32_t nTake = 1;
    for (;;) {
        int nPause = 1;
        for (int i = 0; i < kSpinRounds; ++i) {
            for (int k = 0; k < nPause; ++k)
                CpuRelax();
            if (nPause < kMaxPause)
                nPause <<= 1;
            int32_t n = p->nState.load(std::memory_order_relaxed);
            if (n == 0 &&
                p->nState.compare_exchange_weak(n, nTake, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        if (p->nState.exchange(2, std::memory_order_acquire) == 0)
            return;
        FutexWait(&p->nState, 2);
        nTake = 2;
    }
}

} // namespace

void PlatInitLock(PLATLOCK* pLock)
{
    RecursiveLock* p = new (pLock->abOpaque) RecursiveLock;
    p->nState.store(0, std::memory_order_relaxed);
    p->idOwner.store(0, std::memory_order_relaxed);
    p->nDepth = 0;
}

void PlatEnterLock(PLATLOCK* pLock)
{
    RecursiveLock* p = AsLock(pLock);
    uintptr_t idSelf = SelfId();
    if (p->idOwner.load(std::memory_order_relaxed) == idSelf) {
        ++p->nDepth;
        return;
    }
    int32_t nFree = 0;
    if (!p->nState.compare_exchange_strong(nFree, 1, std::memory_order_acquire, std::memory_order_relaxed))
        AcquireSlow(p);
    p->idOwner.store(idSelf, std::memory_order_relaxed);
    p->nDepth = 1;
}

void PlatLeaveLock(PLATLOCK* pLock)
{
    RecursiveLock* p = AsLock(pLock);
    if (--p->nDepth > 0)
        return;
    p->idOwner.store(0, std::memory_order_relaxed);
    if (p->nState.exchange(0, std::memory_order_release) == 2)
        FutexWakeOne(&p->nState);
}

// Nothing of the system to give back: the lock is a word and a count. It stays usable, which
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

// The child's one thread is the copy of the forking thread and owns the lock under the same
// thread pointer, so an ordinary release hands the lock over in both processes.
void ForkRelease() { PlatLeaveLock(g_pForkLock); }

} // namespace

void PlatKeepLockAcrossFork(PLATLOCK* pLock)
{
    g_pForkLock = pLock;
    // The C library runs these before it takes its own heap's locks, so a thread that holds
    // ours inside a heap call can still finish and release it. Unregistered at dlclose.
    pthread_atfork(ForkPrepare, ForkRelease, ForkRelease);
}

int32_t PlatIncrement(volatile int32_t* pn)
{
    // Unsigned arithmetic so the wrap is defined; the value is read back as signed.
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
#if defined(__GNUC__) && !defined(__clang__)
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
