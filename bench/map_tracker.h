// SPDX-License-Identifier: MIT
// The baselines: the tracker a user would write in an afternoon. A std::map (or, the second
// peer, a std::unordered_map) from address to record under a std::recursive_mutex, a heap
// copy of the caller's file name per record, and a report that writes the same texts as the
// library's, highest address first, one sink call per text.
#ifndef KAVRA_BENCH_MAP_TRACKER_H
#define KAVRA_BENCH_MAP_TRACKER_H

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace bench {

struct TrackedRecord {
    int32_t cb;
    char* pszFile;
    int32_t nLine;
};

template <class Container> class BasicMapTracker {
public:
    using Sink = void (*)(const char*);

    explicit BasicMapTracker(Sink sink) : m_sink(sink) {}
    ~BasicMapTracker()
    {
        Report();
        for (auto& kv : m_map)
            free(kv.second.pszFile);
    }
    BasicMapTracker(const BasicMapTracker&) = delete;
    BasicMapTracker& operator=(const BasicMapTracker&) = delete;

    void* Malloc(int32_t cb, const char* pszFile, int32_t nLine)
    {
        void* pv = malloc(static_cast<size_t>(cb));
        if (pv == nullptr && cb > 0)
            return nullptr;
        Add(pv, cb, pszFile, nLine);
        return pv;
    }

    void Free(void* pv)
    {
        if (pv == nullptr)
            return;
        Remove(pv);
        free(pv);
    }

    // A resize: the old record goes once the heap has answered, the new one is added.
    void* Realloc(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mx);
        // Only the old address's value is used after the heap call; hidden from the compiler,
        // which otherwise warns of a use after the realloc.
        uintptr_t keyOld = reinterpret_cast<uintptr_t>(pv);
        asm("" : "+r"(keyOld));
        void* pvNew = realloc(pv, static_cast<size_t>(cb));
        if (pvNew == nullptr && cb > 0)
            return nullptr;
        if (keyOld != 0)
            RemoveKey(keyOld);
        Add(pvNew, cb, pszFile, nLine);
        return pvNew;
    }

    // Live records and the sum of their sizes.
    void Totals(size_t* pnRecords, int64_t* pcbTotal)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mx);
        int64_t cb = 0;
        for (const auto& kv : m_map)
            cb += kv.second.cb;
        *pnRecords = m_map.size();
        *pcbTotal = cb;
    }

    void Add(void* pv, int32_t cb, const char* pszFile, int32_t nLine)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mx);
        char* pszCopy = nullptr;
        if (pszFile != nullptr) {
            size_t cbName = strlen(pszFile) + 1;
            pszCopy = static_cast<char*>(malloc(cbName));
            if (pszCopy == nullptr)
                return;
            memcpy(pszCopy, pszFile, cbName);
        }
        if (!m_map.emplace(reinterpret_cast<uintptr_t>(pv), TrackedRecord{cb, pszCopy, nLine}).second)
            free(pszCopy);
    }

    void Remove(void* pv) { RemoveKey(reinterpret_cast<uintptr_t>(pv)); }

private:
    void RemoveKey(uintptr_t key)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mx);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return;
        free(it->second.pszFile);
        m_map.erase(it);
    }

    // Highest address first: the ordered map as it stands, the hashed one sorted first.
    void Report()
    {
        if constexpr (std::is_same<Container, std::map<uintptr_t, TrackedRecord>>::value) {
            for (auto it = m_map.rbegin(); it != m_map.rend(); ++it)
                ReportOne(it->first, it->second);
        } else {
            std::vector<std::pair<uintptr_t, const TrackedRecord*>> order;
            order.reserve(m_map.size());
            for (const auto& kv : m_map)
                order.emplace_back(kv.first, &kv.second);
            std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& kr : order)
                ReportOne(kr.first, *kr.second);
        }
    }

    void ReportOne(uintptr_t key, const TrackedRecord& r)
    {
        static const char kDigits[] = "0123456789abcdef";
        char szLine[4096];
        snprintf(szLine, sizeof(szLine), "%s(%d) Addr 0x%08" PRIxPTR " size %d\r\n",
                 r.pszFile != nullptr ? r.pszFile : "UNKNOWN FILE", static_cast<int>(r.nLine), key,
                 static_cast<int>(r.cb));
        m_sink(szLine);
        const unsigned char* pb = reinterpret_cast<const unsigned char*>(key);
        for (int32_t off = 0; off < r.cb; off += 16) {
            char szRow[16 * 3 + 1];
            char* pch = szRow;
            for (int32_t j = off; j < r.cb && j < off + 16; ++j) {
                *pch++ = kDigits[pb[j] >> 4];
                *pch++ = kDigits[pb[j] & 15];
                *pch++ = ' ';
            }
            *pch = '\0';
            m_sink(szRow);
            m_sink("\r\n");
        }
    }

    Sink m_sink;
    std::recursive_mutex m_mx;
    Container m_map;
};

using MapTracker = BasicMapTracker<std::map<uintptr_t, TrackedRecord>>;
using HashTracker = BasicMapTracker<std::unordered_map<uintptr_t, TrackedRecord>>;

// A program's one tracker of type T, made on first use and never destroyed.
template <class T> T& ProcessTracker(typename T::Sink sink)
{
    static T* s_p = new T(sink);
    return *s_p;
}

} // namespace bench

#endif
