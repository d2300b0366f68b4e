// SPDX-License-Identifier: MIT
// A checker of every tree invariant (I1..I5 of memory_db.h), for tests and fuzzers.
#ifndef KAVRA_MEMORY_DB_CHECK_H
#define KAVRA_MEMORY_DB_CHECK_H

#include "tracking/memory_db.h"

namespace KAVRA {

// Returns the tree's height (0 when empty, 1 for a root leaf), or -1 with *ppszBroken naming
// the broken invariant. *pnRecords, when given, receives the number of records.
int CheckMemoryTree(const MemoryNode* pRoot, const char** ppszBroken, long* pnRecords = nullptr);

} // namespace KAVRA

#endif
