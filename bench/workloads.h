// SPDX-License-Identifier: MIT
// Workloads shared by the benchmark program, the instruction counter and the Windows timing
// driver. Every "library" is a type with Alloc and Free; the workloads are templates over it,
// so each library's calls compile to the same loop.
#ifndef KAVRA_BENCH_WORKLOADS_H
#define KAVRA_BENCH_WORKLOADS_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "kavra.h"
#include "map_tracker.h"

namespace bench {

// Keeps the compiler from proving a block unused and dropping its allocate/free pair.
inline void Escape(void* pv) { asm volatile("" : : "g"(pv) : "memory"); }

// The process's map and hash trackers, with the platform's sink; defined by each program.
MapTracker& Map();
HashTracker& Hash();

struct Raw {
    static void* Alloc(int32_t cb) { return malloc(static_cast<size_t>(cb)); }
    static void* Realloc(void* pv, int32_t cb) { return realloc(pv, static_cast<size_t>(cb)); }
    static void Free(void* pv) { free(pv); }
};

struct UntrackedStatus {
    static void* Alloc(int32_t cb)
    {
        void* pv = nullptr;
        _kavra00(&pv, cb);
        return pv;
    }
    static void Free(void* pv) { _kavra04(pv); }
};

struct UntrackedPointer {
    static void* Alloc(int32_t cb) { return _kavra14(cb); }
    static void Free(void* pv) { _kavra04(pv); }
};

struct UntrackedAligned {
    static void* Alloc(int32_t cb) { return _kavra18(cb); }
    static void Free(void* pv) { _kavra08(pv); }
};

struct UntrackedStaggered {
    static void* Alloc(int32_t cb)
    {
        void* pv = nullptr;
        _kavra10(&pv, cb);
        return pv;
    }
    static void Free(void* pv) { _kavra08(pv); }
};

struct KavraStatus {
    static void* Alloc(int32_t cb)
    {
        void* pv = nullptr;
        _kavra01(&pv, cb, __FILE__, __LINE__);
        return pv;
    }
    static void Free(void* pv) { _kavra05(pv); }
};

struct KavraPointer {
    static void* Alloc(int32_t cb) { return KAVRA_MALLOC(cb); }
    static void* Realloc(void* pv, int32_t cb) { return KAVRA_REALLOC(pv, cb); }
    static void Free(void* pv) { KAVRA_FREE(pv); }
};

struct KavraAligned {
    static void* Alloc(int32_t cb) { return KAVRA_ALIGNED_MALLOC(cb); }
    static void Free(void* pv) { KAVRA_ALIGNED_FREE(pv); }
};

struct KavraStaggered {
    static void* Alloc(int32_t cb)
    {
        void* pv = nullptr;
        KAVRA_STAGGERED_MALLOC(&pv, cb);
        return pv;
    }
    static void Free(void* pv) { KAVRA_ALIGNED_FREE(pv); }
};

struct MapTracked {
    static void* Alloc(int32_t cb) { return Map().Malloc(cb, __FILE__, __LINE__); }
    static void* Realloc(void* pv, int32_t cb) { return Map().Realloc(pv, cb, __FILE__, __LINE__); }
    static void Free(void* pv) { Map().Free(pv); }
};

struct HashTracked {
    static void* Alloc(int32_t cb) { return Hash().Malloc(cb, __FILE__, __LINE__); }
    static void* Realloc(void* pv, int32_t cb) { return Hash().Realloc(pv, cb, __FILE__, __LINE__); }
    static void Free(void* pv) { Hash().Free(pv); }
};

// splitmix64: the same sequence for every library and every run.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_s(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
    uint64_t m_s;
};

// Blocks kept live while a workload runs; freed through the same library.
template <class L> class LiveSet {
public:
    LiveSet() = default;
    LiveSet(const LiveSet&) = delete;
    LiveSet& operator=(const LiveSet&) = delete;
    ~LiveSet() { Clear(); }

    void Fill(size_t n, int32_t cb)
    {
        m_v.reserve(m_v.size() + n);
        for (size_t i = 0; i < n; ++i)
            m_v.push_back(L::Alloc(cb));
    }
    // Sizes 16..512, drawn from rng.
    void FillRandom(size_t n, Rng& rng)
    {
        m_v.reserve(m_v.size() + n);
        for (size_t i = 0; i < n; ++i)
            m_v.push_back(L::Alloc(static_cast<int32_t>(16 + rng.Below(497))));
    }
    void Clear()
    {
        for (void* pv : m_v)
            L::Free(pv);
        m_v.clear();
    }
    void*& operator[](size_t i) { return m_v[i]; }
    size_t Size() const { return m_v.size(); }

private:
    std::vector<void*> m_v;
};

// W1 and W3: one allocate/free pair of 64 bytes.
template <class L> inline void Pair()
{
    void* pv = L::Alloc(64);
    Escape(pv);
    L::Free(pv);
}

// W2: the victims and the new sizes, drawn ahead so the timed loop only indexes.
class ChurnPlan {
public:
    enum { kSteps = 1 << 16 };
    ChurnPlan(size_t nLive, uint64_t seed) : m_idx(kSteps), m_cb(kSteps)
    {
        Rng rng(seed);
        for (size_t k = 0; k < kSteps; ++k) {
            m_idx[k] = rng.Below(static_cast<uint32_t>(nLive));
            m_cb[k] = static_cast<uint16_t>(16 + rng.Below(497));
        }
    }
    uint32_t Victim(size_t k) const { return m_idx[k & (kSteps - 1)]; }
    int32_t Size(size_t k) const { return m_cb[k & (kSteps - 1)]; }

private:
    std::vector<uint32_t> m_idx;
    std::vector<uint16_t> m_cb;
};

template <class L> inline void ChurnStep(LiveSet<L>& live, const ChurnPlan& plan, size_t k)
{
    uint32_t i = plan.Victim(k);
    L::Free(live[i]);
    live[i] = L::Alloc(plan.Size(k));
}

// Live 64-byte blocks with varied bytes, for a report to dump.
struct LeakedBlocks {
    explicit LeakedBlocks(size_t n) : v(n)
    {
        for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<unsigned char*>(malloc(64));
            for (int j = 0; j < 64; ++j)
                v[i][j] = static_cast<unsigned char>(i * 31 + j * 7);
        }
    }
    ~LeakedBlocks()
    {
        for (unsigned char* pb : v)
            free(pb);
    }
    std::vector<unsigned char*> v;
};

} // namespace bench

#endif
