// SPDX-License-Identifier: MIT
// A host program for the end-to-end report tests. It makes tracked blocks of every family
// with known contents, frees and resizes some, leaks others, writes the report it expects
// (one frame per sink call) to a file, and then unloads the library or simply exits.
//
//   e2e_host SCENARIO EXPECTED-FILE [unload|exit]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "support/expected_report.h"

namespace {

KavraApi g_api;

struct Leak {
    const unsigned char* pb; // the recorded address
    int32_t cb;              // the recorded size
    std::string file;        // shown name
    int32_t nLine;
};

// The report as the library must write it: highest address first; a header, then for a
// positive size rows of 16 "xx " values, each row and each line break its own call.
std::vector<std::string> ExpectedReport(std::vector<Leak> leaks)
{
    std::sort(leaks.begin(), leaks.end(), [](const Leak& a, const Leak& b) {
        return reinterpret_cast<uintptr_t>(a.pb) > reinterpret_cast<uintptr_t>(b.pb);
    });
    std::vector<std::string> frames;
    for (const Leak& l : leaks) {
        frames.push_back(ReportHeader(l.file, l.nLine, reinterpret_cast<uintptr_t>(l.pb), l.cb));
        AppendReportRows(&frames, l.pb, l.cb);
    }
    return frames;
}

const unsigned char* RawOf(void* pvA)
{
    const unsigned char* pRaw = nullptr;
    memcpy(&pRaw, static_cast<char*>(pvA) - sizeof(void*), sizeof(void*));
    return pRaw;
}

int32_t Padded(int32_t cb, int32_t nPad) { return ((cb + 31) & ~31) + nPad; }

void Fill(void* pv, const char* pszText, size_t cb)
{
    for (size_t i = 0; i < cb; ++i)
        static_cast<char*>(pv)[i] = pszText[i % strlen(pszText)];
}

bool Fail(const char* psz)
{
    fprintf(stdout, "e2e_host: %s\n", psz);
    return false;
}

// Every family, status and pointer style; some freed, some resized, some leaked.
bool Families(std::vector<Leak>* pLeaks)
{
    void* pv = nullptr;
    if (g_api.pfn01(&pv, 24, "plain.cpp", 10) != S_OK)
        return Fail("_kavra01");
    Fill(pv, "plain status leak ", 24);
    pLeaks->push_back({static_cast<unsigned char*>(pv), 24, "plain.cpp", 10});

    void* pvP = g_api.pfn15(40, "pointer.cpp", 20);
    Fill(pvP, "plain pointer leak ", 40);
    pLeaks->push_back({static_cast<unsigned char*>(pvP), 40, "pointer.cpp", 20});

    void* pvR = nullptr;
    g_api.pfn01(&pvR, 8, "resize.cpp", 30);
    if (g_api.pfn03(&pvR, 50, "resize.cpp", 31) != S_OK)
        return Fail("_kavra03");
    Fill(pvR, "resized ", 50);
    pLeaks->push_back({static_cast<unsigned char*>(pvR), 50, "resize.cpp", 31});

    void* pvR2 = g_api.pfn17(g_api.pfn15(4, "resize.cpp", 40), 17, "resize.cpp", 41);
    Fill(pvR2, "0123456789ABCDEFG", 17);
    pLeaks->push_back({static_cast<unsigned char*>(pvR2), 17, "resize.cpp", 41});

    void* pvA = nullptr;
    if (g_api.pfn07(&pvA, 100, "aligned.cpp", 50) != S_OK)
        return Fail("_kavra07");
    Fill(pvA, "aligned leak ", 100);
    pLeaks->push_back({RawOf(pvA), 260, "aligned.cpp", 50});

    void* pvS = nullptr;
    if (g_api.pfn11(&pvS, 10, "staggered.cpp", 60) != S_OK)
        return Fail("_kavra11");
    Fill(pvS, "staggered!", 10);
    pLeaks->push_back({RawOf(pvS), Padded(10, 2180), "staggered.cpp", 60});

    void* pvA2 = g_api.pfn19(1, "aligned.cpp", 70);
    Fill(pvA2, "A", 1);
    pLeaks->push_back({RawOf(pvA2), 164, "aligned.cpp", 70});

    void* pvAnon = nullptr;
    g_api.pfn01(&pvAnon, 3, nullptr, 80);
    Fill(pvAnon, "abc", 3);
    pLeaks->push_back({static_cast<unsigned char*>(pvAnon), 3, "UNKNOWN FILE", 80});

    g_api.pfn15(-1, "negative.cpp", 90); // records the null address with its size
    pLeaks->push_back({nullptr, -1, "negative.cpp", 90});

    // Freed through the tracked frees: not reported.
    void* pvF = nullptr;
    g_api.pfn01(&pvF, 64, "freed.cpp", 1);
    g_api.pfn05(pvF);
    g_api.pfn05(g_api.pfn15(64, "freed.cpp", 2));
    g_api.pfn07(&pvF, 64, "freed.cpp", 3);
    g_api.pfn09(pvF);
    g_api.pfn11(&pvF, 64, "freed.cpp", 4);
    g_api.pfn13(pvF);
    g_api.pfn09(g_api.pfn19(64, "freed.cpp", 5));
    // An untracked block through a tracked free is harmless.
    g_api.pfn05(g_api.pfn14(32));
    return true;
}

// The caller error: a tracked block freed untracked, and the same address tracked again,
// keeps the first record with its old size, file and line.
bool CallerError(std::vector<Leak>* pLeaks)
{
    void* pvFirst = nullptr;
    g_api.pfn01(&pvFirst, 48, "first.cpp", 1);
    g_api.pfn04(pvFirst);
    std::vector<void*> others;
    for (int i = 0; i < 1000; ++i) {
        void* pv = nullptr;
        g_api.pfn01(&pv, 48, "second.cpp", 2);
        if (pv == pvFirst) {
            Fill(pv, "second owner ", 48);
            pLeaks->push_back({static_cast<unsigned char*>(pv), 48, "first.cpp", 1});
            for (void* p : others)
                g_api.pfn05(p);
            return true;
        }
        others.push_back(pv);
    }
    return Fail("the heap never handed the freed address out again");
}

// Many threads allocate, resize and free tracked blocks of a shared pool, so freed addresses
// are handed straight to other threads. The blocks left in the pool are the leaks, each under
// the file and line of its last allocation or resize.
bool Stress(std::vector<Leak>* pLeaks)
{
    struct Slot {
        std::mutex mx;
        void* pv = nullptr; // the caller's address
        bool bAligned = false;
        int32_t cb = 0; // the recorded size: cb for plain blocks, the padded request otherwise
        int32_t nLine = 0;
    };
    const int kSlots = 2048, kThreads = 8, kOps = 20000;
    std::vector<Slot> slots(kSlots);
    std::atomic<int32_t> nextLine{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1000 + t);
            for (int i = 0; i < kOps; ++i) {
                Slot& s = slots[rng() % kSlots];
                std::lock_guard<std::mutex> guard(s.mx);
                int32_t nLine = nextLine++;
                // Few sizes, so a freed address is soon handed to another thread.
                static const int32_t kSizes[] = {8, 16, 24, 24, 24, 40, 100, 200};
                int32_t cb = kSizes[rng() % 8];
                unsigned r = rng() % 8;
                if (s.pv == nullptr) {
                    // Staggered blocks are few: each one dumps more than 2 KB at unload.
                    unsigned family = rng() % 32;
                    s.bAligned = family >= 24;
                    s.nLine = nLine;
                    s.cb = cb;
                    if (family < 12) {
                        g_api.pfn01(&s.pv, cb, "stress.cpp", nLine);
                    } else if (family < 24) {
                        s.pv = g_api.pfn15(cb, "stress.cpp", nLine);
                    } else if (family < 31) {
                        s.pv = g_api.pfn19(cb, "stress.cpp", nLine);
                        s.cb = Padded(cb, 132);
                    } else {
                        g_api.pfn11(&s.pv, cb, "stress.cpp", nLine);
                        s.cb = Padded(cb, 2180);
                    }
                    if (s.pv != nullptr)
                        memset(s.pv, static_cast<int>(nLine & 0xFF), static_cast<size_t>(cb));
                } else if (r < 4) {
                    if (s.bAligned)
                        (r & 1 ? g_api.pfn09 : g_api.pfn13)(s.pv);
                    else
                        g_api.pfn05(s.pv);
                    s.pv = nullptr;
                } else if (!s.bAligned) {
                    void* pvNew = nullptr;
                    if (r < 6) {
                        pvNew = s.pv;
                        if (g_api.pfn03(&pvNew, cb, "stress.cpp", nLine) != S_OK)
                            pvNew = nullptr;
                    } else {
                        pvNew = g_api.pfn17(s.pv, cb, "stress.cpp", nLine);
                    }
                    if (pvNew != nullptr) {
                        s.pv = pvNew;
                        s.cb = cb;
                        s.nLine = nLine;
                        memset(s.pv, static_cast<int>(nLine & 0xFF), static_cast<size_t>(cb));
                    }
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (Slot& s : slots) {
        if (s.pv == nullptr)
            continue;
        if (s.bAligned) {
            pLeaks->push_back({RawOf(s.pv), s.cb, "stress.cpp", s.nLine});
        } else {
            pLeaks->push_back({static_cast<unsigned char*>(s.pv), s.cb, "stress.cpp", s.nLine});
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Fail("usage: e2e_host SCENARIO EXPECTED-FILE [unload|exit]"), 2;
    std::string scenario = argv[1];
    bool bUnload = argc < 4 || strcmp(argv[3], "exit") != 0;
    if (!LoadKavra(&g_api))
        return Fail("cannot load the library"), 3;

    std::vector<Leak> leaks;
    bool bOk = true;
    if (scenario == "families")
        bOk = Families(&leaks);
    else if (scenario == "caller-error")
        bOk = CallerError(&leaks);
    else if (scenario == "stress")
        bOk = Stress(&leaks);
    else if (scenario == "empty") {
        void* pv = nullptr;
        g_api.pfn01(&pv, 16, "e.cpp", 1);
        g_api.pfn03(&pv, 32, "e.cpp", 2);
        g_api.pfn05(pv);
        g_api.pfn09(g_api.pfn19(16, "e.cpp", 3));
    } else {
        return Fail("unknown scenario"), 2;
    }
    if (!bOk || !WriteReportFrames(argv[2], ExpectedReport(leaks)))
        return 4;
    fflush(stdout);
    if (bUnload)
        UnloadKavra();
    else
        exit(0); // the report comes from the process's own exit
    return 0;
}
