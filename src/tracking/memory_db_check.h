// SPDX-License-Identifier: MIT
// A checker of the database's invariants (I1..I10 of memory_db.h), for tests and fuzzers.
#ifndef KAVRA_MEMORY_DB_CHECK_H
#define KAVRA_MEMORY_DB_CHECK_H

#include "tracking/memory_db.h"

namespace KAVRA {

// Returns the tree's height (0 when empty, 1 for a root leaf), or -1 with *ppszBroken naming
// the broken invariant. *pnRecords, when given, receives the number of records.
int CheckMemoryTree(const MemoryNode* pRoot, const char** ppszBroken, long* pnRecords = nullptr);
// The same for the whole database between operations: the tree (I1..I6) and the bookkeeping
// beside it (I7..I10).
int CheckMemoryDB(const CMemoryDB& db, const char** ppszBroken, long* pnRecords = nullptr);

} // namespace KAVRA

#endif
