// SPDX-License-Identifier: MIT
// The recursive lock of the POSIX targets, over a plain lock that each implementation brings
// (lock_futex.cpp, lock_pthread.cpp; CMake picks one). Only src/platform/ includes this.
//
// The owner is the running thread's thread pointer and the depth counts its entries. Only the
// owner reads its own id back out of idOwner, and a thread's own stores are never seen out of
// order by itself, so relaxed loads and stores suffice for both fields on any memory model:
// what the lock guards is ordered by the plain lock's acquire and release alone.
#ifndef KAVRA_RECURSIVE_LOCK_H
#define KAVRA_RECURSIVE_LOCK_H

#include <pthread.h>
#include <stdint.h>

#include "platform.h"

namespace KAVRA {

// The child of a fork, whose one thread is the copy of the one that forked while holding
// pLock (PlatKeepLockAcrossFork): leaves it once, as that thread would have.
void PlatLeaveLockInChild(PLATLOCK* pLock);

namespace Posix {

// The thread pointer names the running thread as pthread_self does, read in one instruction
// instead of a call into the C library on every lock operation. It is the same in the child
// of a fork as in the thread that forked.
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
    // A C-style cast: pthread_t is an integer on some systems and a pointer on others.
    return (uintptr_t)pthread_self();
#endif
}

// TRaw is the plain lock: Init(), Acquire() and Release(), with acquire and release order,
// and RenewInChild(), which makes it free again in a fork's child.
template <class TRaw>
struct RecursiveLock {
    TRaw raw;
    int32_t nDepth;
    uintptr_t idOwner; // atomic: read by every thread that enters
};

inline uintptr_t LoadOwner(const uintptr_t* pid) { return __atomic_load_n(pid, __ATOMIC_RELAXED); }

inline void StoreOwner(uintptr_t* pid, uintptr_t id) { __atomic_store_n(pid, id, __ATOMIC_RELAXED); }

template <class TRaw>
RecursiveLock<TRaw>* AsLock(PLATLOCK* pLock)
{
    static_assert(sizeof(RecursiveLock<TRaw>) <= sizeof(PLATLOCK), "lock must fit");
    static_assert(alignof(RecursiveLock<TRaw>) <= alignof(PLATLOCK), "lock must fit");
    return reinterpret_cast<RecursiveLock<TRaw>*>(pLock->abOpaque);
}

template <class TRaw>
void InitLock(PLATLOCK* pLock)
{
    RecursiveLock<TRaw>* p = AsLock<TRaw>(pLock);
    p->raw.Init();
    StoreOwner(&p->idOwner, 0);
    p->nDepth = 0;
}

template <class TRaw>
inline void EnterLock(PLATLOCK* pLock)
{
    RecursiveLock<TRaw>* p = AsLock<TRaw>(pLock);
    uintptr_t idSelf = SelfId();
    if (LoadOwner(&p->idOwner) == idSelf) {
        ++p->nDepth;
        return;
    }
    p->raw.Acquire();
    StoreOwner(&p->idOwner, idSelf);
    p->nDepth = 1;
}

template <class TRaw>
inline void LeaveLock(PLATLOCK* pLock)
{
    RecursiveLock<TRaw>* p = AsLock<TRaw>(pLock);
    if (--p->nDepth > 0)
        return;
    StoreOwner(&p->idOwner, 0);
    p->raw.Release();
}

// The plain lock is made anew rather than released: a system's mutex may name its holder by
// a thread id that the child's thread does not have. The child has no other thread, so
// nothing else can hold or wait for it; an owner still inside after this leave takes it again.
template <class TRaw>
void LeaveLockInChild(PLATLOCK* pLock)
{
    RecursiveLock<TRaw>* p = AsLock<TRaw>(pLock);
    p->raw.RenewInChild();
    if (--p->nDepth > 0) {
        p->raw.Acquire();
        return;
    }
    StoreOwner(&p->idOwner, 0);
}

} // namespace Posix
} // namespace KAVRA

#endif
