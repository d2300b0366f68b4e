// SPDX-License-Identifier: MIT
// The recursive lock over a plain POSIX mutex: for systems without the Linux futex, and on
// Linux when the build asks for it (KAVRA_LOCK=pthread). The mutex is the default kind, not
// the system's recursive one: recursion is counted here, as with the futex, so both locks
// behave alike, and a fork's child can renew it (recursive_lock.h).
#include <pthread.h>

#include "recursive_lock.h"

namespace KAVRA {
namespace {

struct PthreadLock {
    pthread_mutex_t mutex;
    void Init() { pthread_mutex_init(&mutex, nullptr); }
    void Acquire() { pthread_mutex_lock(&mutex); }
    void Release() { pthread_mutex_unlock(&mutex); }
    void RenewInChild() { pthread_mutex_init(&mutex, nullptr); }
};

} // namespace

void PlatInitLock(PLATLOCK* pLock) { Posix::InitLock<PthreadLock>(pLock); }

void PlatEnterLock(PLATLOCK* pLock) { Posix::EnterLock<PthreadLock>(pLock); }

void PlatLeaveLock(PLATLOCK* pLock) { Posix::LeaveLock<PthreadLock>(pLock); }

void PlatLeaveLockInChild(PLATLOCK* pLock) { Posix::LeaveLockInChild<PthreadLock>(pLock); }

} // namespace KAVRA
