// SPDX-License-Identifier: MIT
// The process-wide tracking database. The runtime constructs it at load, before the entry
// routine's attach, and destroys it from the library's exit list after the detach; the
// destructor writes the leak report.
#include "alloc/process_state.h"

namespace KAVRA {

CMemoryDB g_memoryDB;

namespace {

// Constructed after g_memoryDB, which is defined above it in this file.
struct CForkGuard {
    CForkGuard() { PlatKeepLockAcrossFork(g_memoryDB.Lock()); }
} g_forkGuard;

} // namespace

} // namespace KAVRA
