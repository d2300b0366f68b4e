// SPDX-License-Identifier: MIT
// The tracking database against a model. The input is a list of two-byte operations over a
// small address space, so duplicates, unknown addresses and the null address are frequent:
// add, remove, look up, and "refuse the k-th heap request from now". After every operation
// the tree is valid, holds exactly the model's records, and owns on the heap exactly one
// block per slab of records or nodes and per name copy. At the end its report lists the
// model's records and nothing it allocated is left.
//
//   op byte:  bits 0-1 operation (0 add, 1 remove, 2 look up, 3 refuse)
//             add: bits 2-3 name, bits 4-7 size (0..-14, 15 = INT32_MIN)
//             refuse: bits 2-4 k - 1
//   arg byte: bits 0-5 address (0 null, 1..55 small, 56..63 the top of the address space)
//             add: bits 6-7 line
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "support/harness.h"

using namespace HARDEN;
using namespace KAVRA;

namespace {

[[noreturn]] void Fail(size_t iOp, const std::string& what)
{
    fprintf(stderr, "memory_db fuzzer, operation %zu: %s\n", iOp, what.c_str());
    abort();
}

// Sizes are never positive: the report reads cbBlock bytes at the address, and these
// addresses are made up.
uintptr_t Key(uint8_t arg)
{
    unsigned k = arg & 63u;
    if (k == 0)
        return 0;
    if (k >= 56)
        return UINTPTR_MAX - (k - 56); // only an unsigned comparison orders these right
    return k * 8;
}

const char* const kNames[] = {nullptr, "", "db.cpp", "%s%n%x.cpp"};
const int32_t kLines[] = {0, 1, INT32_MIN, INT32_MAX};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FAKE::RefuseRequest(0);
    FAKE::TakeMessages();
    const long nBase = FAKE::LiveBlocks();
    std::unique_ptr<CMemoryDB> db(new CMemoryDB);
    Model model;
    long nRefuseAt = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint8_t op = data[i];
        uint8_t arg = data[i + 1];
        uintptr_t key = Key(arg);
        void* pv = reinterpret_cast<void*>(key);
        long n0 = FAKE::Requests();
        long nOwn0 = FAKE::LiveBlocks() - CMemoryDBAccess::Slabs(*db, true) - CMemoryDBAccess::Slabs(*db);
        switch (op & 3) {
        case 0: {
            const char* pszFile = kNames[(op >> 2) & 3];
            int32_t cb = (op >> 4) == 15 ? INT32_MIN : -static_cast<int32_t>(op >> 4);
            int32_t nLine = kLines[arg >> 6];
            HRESULT hr = db->AddRecord(pv, cb, pszFile, nLine);
            long n1 = FAKE::Requests();
            bool bRefused = nRefuseAt > n0 && nRefuseAt <= n1;
            if (bRefused)
                nRefuseAt = 0;
            bool bPresent = model.count(key) != 0;
            HRESULT hrExpected = bPresent ? S_FALSE : bRefused ? E_OUTOFMEMORY : S_OK;
            if (hr != hrExpected)
                Fail(i, "add " + std::to_string(key) + " returned " + std::to_string(hr) + ", not " +
                            std::to_string(hrExpected));
            // A refused insertion keeps only the node and record slabs it obtained, for a
            // later one.
            if (hr == E_OUTOFMEMORY &&
                FAKE::LiveBlocks() - CMemoryDBAccess::Slabs(*db, true) - CMemoryDBAccess::Slabs(*db) != nOwn0)
                Fail(i, "a refused add left blocks allocated");
            if (hr == S_OK)
                model.emplace(key, MakeRec(cb, pszFile, nLine));
            break;
        }
        case 1: {
            HRESULT hr = db->RemoveRecord(pv);
            HRESULT hrExpected = model.erase(key) != 0 ? S_OK : S_FALSE;
            if (hr != hrExpected)
                Fail(i, "remove " + std::to_string(key) + " returned " + std::to_string(hr));
            if (FAKE::Requests() != n0)
                Fail(i, "a removal asked the heap for memory");
            break;
        }
        case 2: {
            const MemoryRecord* p = CMemoryDBAccess::Lookup(*db, pv);
            auto it = model.find(key);
            if ((p != nullptr) != (it != model.end()))
                Fail(i, "lookup " + std::to_string(key) + (p != nullptr ? " found a record" : " found none"));
            if (p != nullptr && !(MakeRec(p->cbBlock, p->pszFile, p->nLine) == it->second))
                Fail(i, "lookup " + std::to_string(key) + " found another record");
            break;
        }
        default: {
            long k = 1 + ((op >> 2) & 7);
            nRefuseAt = n0 + k;
            FAKE::RefuseRequest(k);
            break;
        }
        }
        if (FAKE::LockDepth() != 0)
            Fail(i, "the lock is still held");
        std::string err = CompareWith(*db, model);
        if (!err.empty())
            Fail(i, err);
        long nStray = FAKE::LiveBlocks() - nBase - Bookkeeping(*db);
        if (nStray != 0)
            Fail(i, std::to_string(nStray) + " heap blocks not owned as records, names or nodes");
    }
    FAKE::RefuseRequest(0);
    db.reset();
    std::string err = CompareMessages(ExpectedReport(model), FAKE::TakeMessages());
    if (!err.empty())
        Fail(size, err);
    if (FAKE::LiveBlocks() != nBase)
        Fail(size, std::to_string(FAKE::LiveBlocks() - nBase) + " blocks left after destruction");
    return 0;
}
