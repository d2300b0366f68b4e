// Linux services: a recursive lock that spins briefly before it sleeps on a futex, an atomic
// increment, and standard error as the debugger output stream.
#include "platform.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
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
    std::atomic<uintptr_t> idOwner;
    int32_t nDepth;
};

static_assert(sizeof(RecursiveLock) <= sizeof(PLATLOCK), "lock must fit");

RecursiveLock* AsLock(PLATLOCK* pLock) { return reinterpret_cast<RecursiveLock*>(pLock->abOpaque); }

uintptr_t SelfId() { return static_cast<uintptr_t>(pthread_self()); }

void FutexWait(std::atomic<int32_t>* pn, int32_t nExpected)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(pn), FUTEX_WAIT_PRIVATE, nExpected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int32_t>* pn)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(pn), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void AcquireSlow(RecursiveLock* p)
{
    // Spin while the holder is likely to be done soon; a bounded spin keeps a two-core
    // machine from burning the holder's time slice.
    for (int i = 0; i < 200; ++i) {
        int32_t n = p->nState.load(std::memory_order_relaxed);
        if (n == 0 && p->nState.compare_exchange_weak(n, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        CpuRelax();
    }
    while (p->nState.exchange(2, std::memory_order_acquire) != 0)
        FutexWait(&p->nState, 2);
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

int32_t PlatIncrement(volatile int32_t* pn)
{
    // Unsigned arithmetic so the wrap is defined; the value is read back as signed.
    uint32_t n = __atomic_add_fetch(reinterpret_cast<volatile uint32_t*>(pn), 1u, __ATOMIC_SEQ_CST);
    return static_cast<int32_t>(n);
}

void PlatDebugOutput(const char* psz)
{
    // One write per message, so messages from one report arrive whole and in call order.
    size_t cb = strlen(psz);
    while (cb > 0) {
        ssize_t n = write(STDERR_FILENO, psz, cb);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        psz += n;
        cb -= static_cast<size_t>(n);
    }
}

void* PlatMalloc(size_t cb) { return malloc(cb); }

void* PlatRealloc(void* pv, size_t cb) { return realloc(pv, cb); }

void PlatFree(void* pv) { free(pv); }

} // namespace KAVRA
