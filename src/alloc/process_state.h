// SPDX-License-Identifier: MIT
// The entry points' process-wide state, shared by their files and read by white-box tests:
// the tracking database (database.cpp) and the stagger counter (aligned.cpp).
#ifndef KAVRA_PROCESS_STATE_H
#define KAVRA_PROCESS_STATE_H

#include <stdint.h>

#include "tracking/memory_db.h"

namespace KAVRA {

// The process-wide instance: constructed at load, destroyed (with the report) at unload.
extern CMemoryDB g_memoryDB;
// Advanced by every staggered allocation before its size is looked at, so refused ones count
// too; the low four bits of the value an increment returns pick the block's offset.
extern volatile int32_t g_staggerCounter;

} // namespace KAVRA

#endif
