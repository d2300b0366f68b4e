// SPDX-License-Identifier: MIT
#include "fake_platform.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/platform.h"

namespace {

// Backs the platform functions of namespace KAVRA with std::recursive_mutex and the C heap,
// recording what passes through them so that the FAKE functions can report or steer it. A heap
// request is counted and may be refused before it reaches the heap, and g_live follows what was
// handed out and given back. Apart from the atomic lock depth, this state is guarded by g_mxState,
// which is not recursive: no function here may call another that takes it while holding it. Totals
// such as requests and reports are never reset, so tests must compare differences.
std::atomic<int> g_nLockDepth{0};
std::mutex g_mxState;
std::vector<std::string> g_messages;
std::unordered_set<void*> g_live;
long g_nRequests = 0;
long g_nRefuseAt = 0;
bool g_bRefuseAll = false;
size_t g_cbLastRequest = 0;
size_t g_cbLastRefusedAt = 0;
size_t g_cbMaxRequest = 0;
void* g_pvServeNext = nullptr;
std::unordered_set<void*> g_served;
std::function<void(void*)> g_releaseHook;
bool g_bOthersEnded = false;
bool g_bOwnerEnded = false;
int g_nLocksDeleted = 0;
int g_nReportDepth = 0;
int g_nReports = 0;
int g_nOutsideReport = 0;

// Copies the hook under g_mxState but calls it after the release, so a hook may itself use the
// FAKE functions or the heap without deadlocking.
void RunReleaseHook(void* pv)
{
    std::function<void(void*)> hook;
    {
        std::lock_guard<std::mutex> guard(g_mxState);
        hook = g_releaseHook;
    }
    if (hook)
        hook(pv);
}

// Called with g_mxState held: decides whether the request now being made is refused.
bool RefuseThisRequest(size_t cb)
{
    ++g_nRequests;
    // Returns before the armed number is compared, so a k-th request that falls due while
    // everything is refused is passed over and does not fire later.
    if (g_bRefuseAll)
        return true;
    if (g_nRefuseAt != 0 && g_nRequests == g_nRefuseAt) {
        // Disarms itself, so one RefuseRequest refuses one request: armed with 2 after 7 requests,
        // the target is 9, request 8 goes on and request 9 is refused.
        g_nRefuseAt = 0;
        g_cbLastRefusedAt = cb;
        return true;
    }
    // A request of exactly the limit passes, and a refusal here leaves g_cbLastRefusedAt alone.
    return g_cbMaxRequest != 0 && cb > g_cbMaxRequest;
}

} // namespace

namespace KAVRA {

static_assert(sizeof(std::recursive_mutex) <= sizeof(PLATLOCK), "lock must fit");

// Constructs the mutex inside the caller's bytes, so PlatDeleteLock must end it by an explicit
// destructor call.
void PlatInitLock(PLATLOCK* pLock) { new (pLock->abOpaque) std::recursive_mutex; }

void PlatEnterLock(PLATLOCK* pLock)
{
    reinterpret_cast<std::recursive_mutex*>(pLock->abOpaque)->lock();
    // Counted only once the lock is held, and uncounted before it is released, so waiting threads
    // do not show in the depth.
    ++g_nLockDepth;
}

void PlatLeaveLock(PLATLOCK* pLock)
{
    --g_nLockDepth;
    reinterpret_cast<std::recursive_mutex*>(pLock->abOpaque)->unlock();
}

int32_t PlatIncrement(volatile int32_t* pn)
{
    // Adds as unsigned so that the wrap is defined: 0x7fffffff becomes 0x80000000, which is
    // INT32_MIN. The result is the value after the addition.
    return static_cast<int32_t>(__atomic_add_fetch(reinterpret_cast<volatile uint32_t*>(pn), 1u, __ATOMIC_SEQ_CST));
}

void PlatDebugOutput(const char* psz)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_messages.emplace_back(psz);
    if (g_nReportDepth == 0)
        ++g_nOutsideReport;
}

void PlatBeginReport()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    ++g_nReportDepth;
    ++g_nReports;
}

void PlatEndReport()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    --g_nReportDepth;
}

void PlatDeleteLock(PLATLOCK* pLock)
{
    reinterpret_cast<std::recursive_mutex*>(pLock->abOpaque)->~recursive_mutex();
    std::lock_guard<std::mutex> guard(g_mxState);
    ++g_nLocksDeleted;
}

// The lock is held on return whatever the answer. False needs both flags, and the owner flag is
// cleared, so only the first seizure after SetOthersEnded(true, true) reports it.
bool PlatSeizeLock(PLATLOCK* pLock)
{
    PlatEnterLock(pLock);
    std::lock_guard<std::mutex> guard(g_mxState);
    bool bWhole = !(g_bOthersEnded && g_bOwnerEnded);
    g_bOwnerEnded = false;
    return bWhole;
}

bool PlatOthersEnded()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_bOthersEnded;
}

void PlatNoteDetach(bool bProcessEnds)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_bOthersEnded = bProcessEnds;
}

void PlatKeepLockAcrossFork(PLATLOCK*) {}

void* PlatMalloc(size_t cb)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_cbLastRequest = cb;
    // Refusal comes before the served buffer is looked at, so a refused request leaves that buffer
    // waiting for the next malloc.
    if (RefuseThisRequest(cb))
        return nullptr;
    if (g_pvServeNext != nullptr) {
        void* pvServed = g_pvServeNext;
        g_pvServeNext = nullptr;
        g_served.insert(pvServed);
        g_live.insert(pvServed);
        return pvServed;
    }
    void* pv = malloc(cb);
    if (pv != nullptr)
        g_live.insert(pv);
    return pv;
}

void* PlatRealloc(void* pv, size_t cb)
{
    // Runs even when the request is then refused and the block stays live.
    RunReleaseHook(pv);
    std::lock_guard<std::mutex> guard(g_mxState);
    g_cbLastRequest = cb;
    if (RefuseThisRequest(cb))
        return nullptr;
    void* pvNew = realloc(pv, cb);
    // A resize to zero bytes may free the block and answer null; otherwise null means the
    // old block is still there.
    if (pvNew != nullptr || cb == 0)
        g_live.erase(pv);
    if (pvNew != nullptr)
        g_live.insert(pvNew);
    return pvNew;
}

void PlatFree(void* pv)
{
    RunReleaseHook(pv);
    std::lock_guard<std::mutex> guard(g_mxState);
    if (pv != nullptr)
        g_live.erase(pv);
    // A served buffer belongs to the test, so it only leaves the set; anything else, null
    // included, goes to free.
    if (g_served.erase(pv) == 0)
        free(pv);
}

} // namespace KAVRA

namespace FAKE {

int LockDepth() { return g_nLockDepth.load(); }

std::vector<std::string> TakeMessages()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    std::vector<std::string> messages;
    messages.swap(g_messages);
    return messages;
}

std::string TakeOutput()
{
    std::string text;
    for (const std::string& s : TakeMessages())
        text += s;
    return text;
}

long Requests()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_nRequests;
}

long LiveBlocks()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return static_cast<long>(g_live.size());
}

void RefuseRequest(long k)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    // Turns the relative k into an absolute request number, replacing any target still armed.
    g_nRefuseAt = k == 0 ? 0 : g_nRequests + k;
}

void RefuseAll(bool bOn)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_bRefuseAll = bOn;
}

} // namespace FAKE

namespace FAKE {

size_t LastRequestSize()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_cbLastRequest;
}

size_t LastRefusedAtSize()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_cbLastRefusedAt;
}

void ServeNext(void* pv)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_pvServeNext = pv;
}

void SetReleaseHook(std::function<void(void*)> hook)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_releaseHook = std::move(hook);
}

void SetMaxRequest(size_t cb)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_cbMaxRequest = cb;
}

} // namespace FAKE

namespace FAKE {

void SetOthersEnded(bool bEnded, bool bOwnerEnded)
{
    std::lock_guard<std::mutex> guard(g_mxState);
    g_bOthersEnded = bEnded;
    g_bOwnerEnded = bOwnerEnded;
}

int LocksDeleted()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_nLocksDeleted;
}

int Reports()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_nReports;
}

int MessagesOutsideReport()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return g_nOutsideReport;
}

std::set<void*> LiveSet()
{
    std::lock_guard<std::mutex> guard(g_mxState);
    return std::set<void*>(g_live.begin(), g_live.end());
}

} // namespace FAKE
