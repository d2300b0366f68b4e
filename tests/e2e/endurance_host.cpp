// SPDX-License-Identifier: MIT
// Loads and unloads the library 2,000 times, as a test runner or a plugin host does. Each
// cycle makes 20 tracked blocks of every family, unloads the library, checks that its report
// is exactly those 20 records, and frees the blocks. The process must stay as it was: heap in
// use, TLS indexes (more than the 1,088 slots a Windows process has are used up otherwise),
// and on Windows handles. The heap may not grow by 16 KB over the run: a critical section
// left undeleted at each unload costs about 40 KB over 2,000 cycles.
//
//   endurance_host [CYCLES]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include "api.h"
#include "support/expected_report.h"

namespace {

KavraApi g_api;
std::string g_captured;

#ifdef _WIN32

// The debugger output, caught in the process itself: the text arrives as the argument of the
// exception that the output call raises for a debugger.
LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* p)
{
    const EXCEPTION_RECORD* pRec = p->ExceptionRecord;
    if (pRec->ExceptionCode == DBG_PRINTEXCEPTION_C && pRec->NumberParameters >= 2) {
        g_captured.append(reinterpret_cast<const char*>(pRec->ExceptionInformation[1]));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void StartCapture() { AddVectoredExceptionHandler(1, CatchDebugOutput); }

void Unload() { UnloadKavra(); }

// Bytes in use in every heap of the process.
size_t HeapInUse()
{
    HANDLE ahHeaps[64];
    DWORD nHeaps = GetProcessHeaps(64, ahHeaps);
    size_t cb = 0;
    for (DWORD i = 0; i < nHeaps && i < 64; ++i) {
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        HeapLock(ahHeaps[i]);
        while (HeapWalk(ahHeaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                cb += entry.cbData;
        HeapUnlock(ahHeaps[i]);
    }
    return cb;
}

// The lowest free TLS index: it moves up when a load takes one and never gives it back.
unsigned long TlsProbe()
{
    DWORD i = TlsAlloc();
    TlsFree(i);
    return i;
}

// The handle count, where the system keeps one, and the next free handle value, which moves
// up when handles are left open.
unsigned long HandleProbe()
{
    DWORD nHandles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &nHandles);
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    CloseHandle(h);
    return static_cast<unsigned long>(nHandles * 0x10000 + v);
}

#else

int g_fdSaved = -1;
FILE* g_pfCapture = nullptr;

void StartCapture() { g_pfCapture = tmpfile(); }

// The report goes to standard error at dlclose: pointed at a file for that moment.
void Unload()
{
    fflush(stderr);
    g_fdSaved = dup(STDERR_FILENO);
    ftruncate(fileno(g_pfCapture), 0);
    lseek(fileno(g_pfCapture), 0, SEEK_SET);
    dup2(fileno(g_pfCapture), STDERR_FILENO);
    UnloadKavra();
    dup2(g_fdSaved, STDERR_FILENO);
    close(g_fdSaved);
    off_t cb = lseek(fileno(g_pfCapture), 0, SEEK_END);
    g_captured.resize(static_cast<size_t>(cb));
    pread(fileno(g_pfCapture), &g_captured[0], static_cast<size_t>(cb), 0);
}

size_t HeapInUse()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

unsigned long TlsProbe()
{
    pthread_key_t key;
    pthread_key_create(&key, nullptr);
    pthread_key_delete(key);
    return static_cast<unsigned long>(key);
}

// The lowest free file descriptor.
unsigned long HandleProbe()
{
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return static_cast<unsigned long>(fd);
}

#endif

struct Block {
    void* pvCaller;               // what the host frees
    void* pvHeap;                 // the heap block underneath
    const unsigned char* pbShown; // the recorded address
    int32_t cb;                   // the recorded size
    std::string file;
    int32_t nLine;
};

const unsigned char* RawOf(void* pvA)
{
    const unsigned char* pRaw = nullptr;
    memcpy(&pRaw, static_cast<char*>(pvA) - sizeof(void*), sizeof(void*));
    return pRaw;
}

// 20 tracked blocks of every family, small, with names; the staggered one's dump is long.
bool MakeBlocks(int nCycle, std::vector<Block>* pBlocks)
{
    for (int i = 0; i < 20; ++i) {
        std::string file = "cycle" + std::to_string(i % 7) + ".cpp";
        int32_t nLine = nCycle * 100 + i;
        int32_t cb = 1 + (nCycle + i * 5) % 40;
        void* pv = nullptr;
        bool bAligned = false;
        int32_t cbShown = cb;
        switch (i % 7) {
        case 0:
            g_api.pfn01(&pv, cb, file.c_str(), nLine);
            break;
        case 1:
            pv = g_api.pfn15(cb, file.c_str(), nLine);
            break;
        case 2:
            g_api.pfn03(&pv, cb, file.c_str(), nLine);
            break;
        case 3:
            pv = g_api.pfn17(g_api.pfn15(3, file.c_str(), 1), cb, file.c_str(), nLine);
            break;
        case 4:
            g_api.pfn07(&pv, cb, file.c_str(), nLine);
            bAligned = true;
            cbShown = ((cb + 31) & ~31) + 132;
            break;
        case 5:
            pv = g_api.pfn19(cb, file.c_str(), nLine);
            bAligned = true;
            cbShown = ((cb + 31) & ~31) + 132;
            break;
        default:
            if (i == 6) {
                g_api.pfn11(&pv, cb, file.c_str(), nLine);
                cbShown = ((cb + 31) & ~31) + 2180;
            } else {
                g_api.pfn07(&pv, cb, nullptr, nLine);
                file = "UNKNOWN FILE";
                cbShown = ((cb + 31) & ~31) + 132;
            }
            bAligned = true;
            break;
        }
        if (pv == nullptr)
            return false;
        memset(pv, 'a' + (nCycle + i) % 26, static_cast<size_t>(cb));
        const unsigned char* pbShown = bAligned ? RawOf(pv) : static_cast<unsigned char*>(pv);
        pBlocks->push_back({pv, const_cast<unsigned char*>(pbShown), pbShown, cbShown, file, nLine});
    }
    return true;
}

std::string Expected(std::vector<Block> blocks)
{
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.pbShown > b.pbShown; });
    std::vector<std::string> frames;
    for (const Block& b : blocks) {
        frames.push_back(ReportHeader(b.file, b.nLine, reinterpret_cast<uintptr_t>(b.pbShown), b.cb));
        AppendReportRows(&frames, b.pbShown, b.cb);
    }
    std::string s;
    for (const std::string& f : frames)
        s += f;
    return s;
}

struct Probe {
    size_t cbHeap;
    unsigned long nTls;
    unsigned long nHandles;
};

Probe Measure() { return {HeapInUse(), TlsProbe(), HandleProbe()}; }

} // namespace

int main(int argc, char** argv)
{
    int nCycles = argc > 1 ? atoi(argv[1]) : 2000;
    StartCapture();
    g_captured.reserve(64 * 1024);
    std::vector<Block> blocks;
    blocks.reserve(20);
    Probe early = {};
    for (int c = 1; c <= nCycles; ++c) {
        if (!LoadKavra(&g_api)) {
            printf("endurance_host: cycle %d: cannot load the library\n", c);
            return 3;
        }
        blocks.clear();
        if (!MakeBlocks(c, &blocks)) {
            printf("endurance_host: cycle %d: a tracked allocation failed\n", c);
            return 4;
        }
        g_captured.clear();
        Unload();
        std::string expected = Expected(blocks);
        if (g_captured != expected) {
            size_t i = 0;
            while (i < g_captured.size() && i < expected.size() && g_captured[i] == expected[i])
                ++i;
            printf("endurance_host: cycle %d: the report differs at byte %u of %u (expected %u)\n  got:      %.200s\n"
                   "  expected: %.200s\n",
                   c, static_cast<unsigned>(i), static_cast<unsigned>(g_captured.size()),
                   static_cast<unsigned>(expected.size()), g_captured.c_str() + (i < 60 ? 0 : i - 60),
                   expected.c_str() + (i < 60 ? 0 : i - 60));
            return 5;
        }
        for (const Block& b : blocks)
            free(b.pvHeap);
        if (c == 10)
            early = Measure();
    }
    Probe late = Measure();
    int rc = 0;
    if (nCycles >= 10) {
        if (late.cbHeap > early.cbHeap + 16 * 1024) {
            printf("endurance_host: the heap grew by %u bytes from cycle 10 to %d\n",
                   static_cast<unsigned>(late.cbHeap - early.cbHeap), nCycles);
            rc = 6;
        }
        if (late.nTls != early.nTls) {
            printf("endurance_host: the free TLS index moved from %lu to %lu\n", early.nTls, late.nTls);
            rc = 6;
        }
        if (late.nHandles != early.nHandles) {
            printf("endurance_host: handles changed from %lx to %lx\n", early.nHandles, late.nHandles);
            rc = 6;
        }
    }
    printf("endurance_host: %d cycles; heap %+ld bytes, TLS index %lu, handles %lx\n", nCycles,
           static_cast<long>(late.cbHeap) - static_cast<long>(early.cbHeap), late.nTls, late.nHandles);
    return rc;
}
