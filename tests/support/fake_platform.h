// SPDX-License-Identifier: MIT
// The fake platform gives tests eyes on the lock, the sink and the heap: a lock that counts
// its depth, a sink that keeps each message, and a heap that counts live blocks and can be
// told to refuse a request.
#ifndef KAVRA_FAKE_PLATFORM_H
#define KAVRA_FAKE_PLATFORM_H

#include <stddef.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace FAKE {

// Current depth of all locks taken through the platform: 0 between public operations.
int LockDepth();

std::vector<std::string> TakeMessages();
std::string TakeOutput(); // the messages joined

// Heap requests (malloc and realloc) since start; live blocks obtained and not yet freed.
long Requests();
long LiveBlocks();
// Refuses the k-th request from now (1 = the next one); 0 refuses none.
void RefuseRequest(long k);
// Refuses every request while on.
void RefuseAll(bool bOn);
// The size of the latest malloc or realloc request.
size_t LastRequestSize();
// The size of the latest request that RefuseRequest picked and refused.
size_t LastRefusedAtSize();
// The next malloc answers pv, a test-owned buffer that the heap never frees.
void ServeNext(void* pv);
// Called before each free or realloc reaches the heap, with the block given back.
void SetReleaseHook(std::function<void(void*)> hook);
// Refuses every request above cb bytes (still counted), as a real heap refuses what it cannot
// serve, without asking the real heap for gigabytes; 0 lifts the limit.
void SetMaxRequest(size_t cb);

// The process-exit unload of Windows: the system has ended every other thread; with
// bOwnerEnded, one of them held the database's lock, which the next seizure reports.
void SetOthersEnded(bool bEnded, bool bOwnerEnded);
// Locks given back to the system, reports bracketed, and messages sent outside a bracket.
int LocksDeleted();
int Reports();
int MessagesOutsideReport();
// The blocks live now.
std::set<void*> LiveSet();

} // namespace FAKE

#endif
