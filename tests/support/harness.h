// SPDX-License-Identifier: MIT
// Shared by the hardening tests and the fuzzers: a database's records as a map, the heap
// blocks it owns, the report its records call for, and an unload of the process-wide
// database in place. Checks answer "" when they hold, else what broke.
#ifndef KAVRA_SUPPORT_HARNESS_H
#define KAVRA_SUPPORT_HARNESS_H

#include <inttypes.h>
#include <stdio.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "alloc/process_state.h"
#include "support/db_access.h"
#include "support/expected_report.h"
#include "support/fake_platform.h"

namespace HARDEN {

struct Rec {
    int32_t cb;
    bool bFile;       // a name was given; a null name is reported as UNKNOWN FILE
    std::string file; // the bytes of the name, as given
    int32_t line;
    bool operator==(const Rec& o) const { return cb == o.cb && bFile == o.bFile && file == o.file && line == o.line; }
};

inline Rec MakeRec(int32_t cb, const char* pszFile, int32_t nLine)
{
    return Rec{cb, pszFile != nullptr, pszFile != nullptr ? pszFile : "", nLine};
}

using Model = std::map<uintptr_t, Rec>;

inline std::string Describe(uintptr_t key, const Rec& r)
{
    return std::to_string(key) + ":" + std::to_string(r.cb) + ":" + (r.bFile ? r.file.substr(0, 40) : "(null)") + ":" +
           std::to_string(r.line);
}

// The records under pNode, and the count of its nodes.
inline void Collect(const KAVRA::MemoryNode* pNode, Model& out, long& nNodes)
{
    if (pNode == nullptr)
        return;
    ++nNodes;
    for (int i = 0; i < pNode->nEntries; ++i) {
        const KAVRA::MemoryRecord* p = pNode->apEntries[i];
        out.emplace(reinterpret_cast<uintptr_t>(p->pvBlock), MakeRec(p->cbBlock, p->pszFile, p->nLine));
    }
    for (int i = 0; i <= pNode->nEntries; ++i)
        Collect(pNode->apChildren[i], out, nNodes);
}

// Heap blocks the database owns: one per slab of records or nodes and per name copy.
inline long Bookkeeping(const KAVRA::CMemoryDB& db)
{
    return KAVRA::CMemoryDBAccess::Slabs(db) + KAVRA::CMemoryDBAccess::Slabs(db, true) +
           KAVRA::CMemoryDBAccess::Names(db);
}

// The tree is valid and holds exactly the model's records.
inline std::string CompareWith(const KAVRA::CMemoryDB& db, const Model& model)
{
    const char* pszBroken = nullptr;
    long nRecords = 0;
    if (KAVRA::CheckMemoryDB(db, &pszBroken, &nRecords) < 0)
        return std::string("tree broken: ") + pszBroken;
    Model found;
    long nNodes = 0;
    Collect(db.Root(), found, nNodes);
    if (nRecords != static_cast<long>(model.size()) || !(found == model)) {
        std::string s = "records differ; expected";
        for (const auto& kv : model)
            s += " " + Describe(kv.first, kv.second);
        s += "; found";
        for (const auto& kv : found)
            s += " " + Describe(kv.first, kv.second);
        return s;
    }
    return "";
}

// The report of the records, highest address first: a header message, then per row of 16
// bytes (read from the block itself) the row and its line break as two messages. A header
// longer than its 4096-byte buffer is cut to 4095 bytes.
inline std::vector<std::string> ExpectedReport(const Model& model)
{
    std::vector<std::string> messages;
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
        const Rec& r = it->second;
        std::string header = ReportHeader(r.bFile ? r.file : std::string("UNKNOWN FILE"), r.line, it->first, r.cb);
        messages.push_back(header.substr(0, 4095));
        AppendReportRows(&messages, reinterpret_cast<const unsigned char*>(it->first), r.cb);
    }
    return messages;
}

// What unloading does to the process-wide database: its destructor reports (into the fake
// sink) and frees all it owns. A fresh, empty database takes its place for later tests.
inline std::vector<std::string> UnloadProcessDatabase()
{
    FAKE::TakeMessages();
    KAVRA::g_memoryDB.~CMemoryDB();
    new (&KAVRA::g_memoryDB) KAVRA::CMemoryDB();
    return FAKE::TakeMessages();
}

// Removes every record without reading any block, so that after a failed check the next
// test starts from an empty database.
inline void DrainProcessDatabase()
{
    Model records;
    long nNodes = 0;
    Collect(KAVRA::g_memoryDB.Root(), records, nNodes);
    for (const auto& kv : records)
        KAVRA::g_memoryDB.RemoveRecord(reinterpret_cast<void*>(kv.first));
}

inline std::string CompareMessages(const std::vector<std::string>& expected, const std::vector<std::string>& got)
{
    if (expected == got)
        return "";
    size_t i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i])
        ++i;
    return "report differs at message " + std::to_string(i) + " of " + std::to_string(expected.size()) +
           " expected / " + std::to_string(got.size()) + " got: expected \"" +
           (i < expected.size() ? expected[i].substr(0, 80) : "(end)") + "\" got \"" +
           (i < got.size() ? got[i].substr(0, 80) : "(end)") + "\"";
}

} // namespace HARDEN

#endif
