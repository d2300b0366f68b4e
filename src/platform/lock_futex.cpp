// SPDX-License-Identifier: MIT
// The recursive lock over a Linux futex word that spins briefly before it sleeps.
#include <sys/syscall.h>
#include <unistd.h>

#include "recursive_lock.h"

// The kernel's own values, for C libraries whose headers come without the kernel's (musl).
#if __has_include(<linux/futex.h>)
#include <linux/futex.h>
#else
#define FUTEX_WAIT_PRIVATE 128
#define FUTEX_WAKE_PRIVATE 129
#endif

namespace KAVRA {
namespace {

void FutexWait(int32_t* pn, int32_t nExpected)
{
    syscall(SYS_futex, pn, FUTEX_WAIT_PRIVATE, nExpected, nullptr, nullptr, 0);
}

void FutexWakeOne(int32_t* pn) { syscall(SYS_futex, pn, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

const int kSpinRounds = 20;
const int kMaxPause = 64;

// A hint to the core that this is a spin-wait, so that a sibling thread on the same core
// (or the holder) gets its resources meanwhile.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

// State: 0 free, 1 held, 2 held with possible sleepers. Taking the lock is an acquire and
// giving it back a release: all that the lock guards is ordered by these two alone, which
// holds on a weakly ordered processor as on x86. The futex call checks the word and sleeps
// atomically in the kernel, so a release that finds 2 and wakes cannot fall between a
// waiter's look and its sleep.
struct FutexLock {
    int32_t nState; // atomic

    void Init() { __atomic_store_n(&nState, 0, __ATOMIC_RELAXED); }

    bool TryTake(int32_t nTake)
    {
        int32_t nFree = 0;
        return __atomic_compare_exchange_n(&nState, &nFree, nTake, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }

    void Acquire()
    {
        if (!TryTake(1))
            AcquireSlow();
    }

    void Release()
    {
        if (__atomic_exchange_n(&nState, 0, __ATOMIC_RELEASE) == 2)
            FutexWakeOne(&nState);
    }

    // No thread of the child sleeps on the word; the parent's sleepers are the parent's.
    void RenewInChild() { __atomic_store_n(&nState, 0, __ATOMIC_RELAXED); }

    void AcquireSlow();
};

// Spins while the holder is likely to be done soon: the tracker holds the lock for well under
// a microsecond per operation. The pauses between looks double up to a ceiling, so waiters
// leave the lock's line to the holder, which usually takes the lock again at once and runs on
// with a warm cache. The bound (some 960 pauses, tens of microseconds) keeps a machine with
// fewer cores than waiters from burning the holder's time slice; past it the thread sleeps.
__attribute__((noinline)) void FutexLock::AcquireSlow()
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
            if (__atomic_load_n(&nState, __ATOMIC_RELAXED) == 0 && TryTake(nTake))
                return;
        }
        if (__atomic_exchange_n(&nState, 2, __ATOMIC_ACQUIRE) == 0)
            return;
        FutexWait(&nState, 2);
        nTake = 2;
    }
}

} // namespace

void PlatInitLock(PLATLOCK* pLock) { Posix::InitLock<FutexLock>(pLock); }

void PlatEnterLock(PLATLOCK* pLock) { Posix::EnterLock<FutexLock>(pLock); }

void PlatLeaveLock(PLATLOCK* pLock) { Posix::LeaveLock<FutexLock>(pLock); }

void PlatLeaveLockInChild(PLATLOCK* pLock) { Posix::LeaveLockInChild<FutexLock>(pLock); }

} // namespace KAVRA
