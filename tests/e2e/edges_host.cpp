// SPDX-License-Identifier: MIT
// A host program for the tests of the process's edges: it leaks blocks with known contents,
// writes the report frames they must produce to a file, and then ends in the way a scenario
// names, while other threads are inside tracked calls, after a fork, or with a standard
// error that nobody reads.
//
//   edges_host SCENARIO EXPECTED-FILE
//
//   threads-exit    4 threads churn tracked calls while the main thread calls exit()
//   threads-return  the same, returning from main
//   late-calls      tracked calls arrive from another module's teardown after the report
//   fork            (POSIX) children forked while 4 threads churn make tracked calls
//   fork-parked     (POSIX) a child forked while a thread is held inside a tracked resize
//   pipe            (POSIX) the report goes to a pipe whose reader has gone; exit status 7
//   pipe-unload     (POSIX) the same at dlclose; the signal mask and pending set are kept
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "api.h"
#include "support/expected_report.h"

namespace {

KavraApi g_api;

int Fail(const char* psz)
{
    fprintf(stdout, "edges_host: %s\n", psz);
    fflush(stdout);
    return 4;
}

// Leaks n blocks of every family with contents of their own and appends the frames that
// their records must produce, in the order the report writes them (highest address first).
void LeakKnownBlocks(const char* pszFile, int n, std::vector<std::string>* pFrames)
{
    struct Leak {
        const unsigned char* pb;
        int32_t cb;
        int32_t nLine;
    };
    std::vector<Leak> leaks;
    for (int i = 0; i < n; ++i) {
        int32_t nLine = 100 + i;
        int32_t cb = 5 + 7 * i;
        if (i % 3 == 2) {
            void* pvA = g_api.pfn19(cb, pszFile, nLine);
            memset(pvA, 'a' + i % 26, static_cast<size_t>(cb));
            const unsigned char* pRaw = nullptr;
            memcpy(&pRaw, static_cast<char*>(pvA) - sizeof(void*), sizeof(void*));
            leaks.push_back({pRaw, ((cb + 31) & ~31) + 132, nLine});
        } else {
            void* pv = i % 3 == 0 ? g_api.pfn15(cb, pszFile, nLine) : nullptr;
            if (i % 3 == 1)
                g_api.pfn01(&pv, cb, pszFile, nLine);
            memset(pv, 'A' + i % 26, static_cast<size_t>(cb));
            leaks.push_back({static_cast<unsigned char*>(pv), cb, nLine});
        }
    }
    for (size_t i = 0; i < leaks.size(); ++i)
        for (size_t j = i + 1; j < leaks.size(); ++j)
            if (reinterpret_cast<uintptr_t>(leaks[j].pb) > reinterpret_cast<uintptr_t>(leaks[i].pb))
                std::swap(leaks[i], leaks[j]);
    for (const Leak& l : leaks) {
        pFrames->push_back(ReportHeader(pszFile, l.nLine, reinterpret_cast<uintptr_t>(l.pb), l.cb));
        AppendReportRows(pFrames, l.pb, l.cb);
    }
}

// Allocates, resizes and frees its own tracked blocks of every family until the process
// ends, so that at any moment one of the threads is likely inside a tracked call.
void Churn(int nSeed, std::atomic<bool>* pbStop, std::atomic<int>* pnStarted)
{
    ++*pnStarted;
    unsigned r = static_cast<unsigned>(nSeed) * 2654435761u;
    void* apv[16] = {};
    bool abAligned[16] = {};
    while (!pbStop->load(std::memory_order_relaxed)) {
        r = r * 1103515245u + 12345u;
        unsigned k = (r >> 8) % 16;
        int32_t cb = static_cast<int32_t>(8 + (r >> 16) % 200);
        if (apv[k] == nullptr) {
            abAligned[k] = (r >> 4) % 4 == 0;
            apv[k] = abAligned[k] ? g_api.pfn19(cb, "churn.cpp", nSeed) : g_api.pfn15(cb, "churn.cpp", nSeed);
        } else if (!abAligned[k] && (r >> 4) % 2 == 0) {
            void* pv = g_api.pfn17(apv[k], cb, "churn.cpp", nSeed);
            if (pv != nullptr)
                apv[k] = pv;
        } else {
            (abAligned[k] ? g_api.pfn09 : g_api.pfn05)(apv[k]);
            apv[k] = nullptr;
        }
    }
}

std::atomic<bool> g_bStop{false};
std::atomic<int> g_nStarted{0};

void StartChurn(int nThreads)
{
    for (int t = 0; t < nThreads; ++t)
        std::thread(Churn, t + 1, &g_bStop, &g_nStarted).detach();
    while (g_nStarted.load() < nThreads)
        std::this_thread::yield();
    // Long enough for the tree to grow and the threads to be in full flow.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

#ifdef _WIN32

HMODULE g_hLate = nullptr;

// The teardown of a module loaded before the library runs after the library's own.
bool PrepareLateCalls()
{
    g_hLate = LoadLibraryA("late_caller.dll");
    return g_hLate != nullptr;
}

bool ArmLateCalls()
{
    typedef void(__cdecl * PFNSETAPI)(const KavraApi*);
    PFNSETAPI pfnSet =
        reinterpret_cast<PFNSETAPI>(reinterpret_cast<void*>(GetProcAddress(g_hLate, "LateCallerSetApi")));
    if (pfnSet == nullptr)
        return false;
    pfnSet(&g_api);
    return true;
}

#else

// Registered before the library is loaded, so it runs after the library's own teardown.
void LateCallsAtExit()
{
    MakeLateCalls(g_api);
    fputs("late calls done\n", stderr);
}

bool PrepareLateCalls() { return atexit(LateCallsAtExit) == 0; }

bool ArmLateCalls() { return true; }

// Holds the thread that resizes to this size inside the heap until released.
const size_t kParkSize = 777777;
std::atomic<int> g_nPark{0}; // 1 armed, 2 parked, 3 released

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_realloc(void* pv, size_t cb) noexcept;
// The library's heap calls reach this one: the executable's definition comes first.
extern "C" void* realloc(void* pv, size_t cb) noexcept
{
    int nArmed = 1;
    if (cb == kParkSize && g_nPark.compare_exchange_strong(nArmed, 2)) {
        while (g_nPark.load() != 3)
            usleep(1000);
    }
    return __libc_realloc(pv, cb);
}
#define KAVRA_CAN_PARK 1
#endif

namespace {

// The child's own blocks: the inherited database must take them, and the report must show
// them exactly, beside the parent's.
void ChildCalls(std::vector<std::string>* pFrames)
{
    LeakKnownBlocks("child.cpp", 4, pFrames);
    void* pv = g_api.pfn15(32, "child-freed.cpp", 1);
    g_api.pfn05(g_api.pfn17(pv, 64, "child-freed.cpp", 2));
}

// Forks while the churn runs; each child makes tracked calls, checks nothing hangs, and
// exits with its report. A watchdog ends a hung child and says so.
int ForkChildren(const char* pszExpected, bool bParked)
{
    int nChildren = bParked ? 1 : 40;
    for (int c = 0; c < nChildren; ++c) {
        std::thread releaser;
        if (bParked) {
#ifdef KAVRA_CAN_PARK
            g_nPark = 1;
            std::thread([] {
                void* pv = g_api.pfn15(16, "parked.cpp", 1);
                pv = g_api.pfn17(pv, static_cast<int32_t>(kParkSize), "parked.cpp", 2);
                g_api.pfn05(pv);
            }).detach();
            while (g_nPark.load() != 2)
                usleep(1000);
            // Released only after the fork has begun, so the fork meets the lock held.
            releaser = std::thread([] {
                usleep(200000);
                g_nPark = 3;
            });
#else
            // The checked heaps of the sanitizers cannot be interposed: "skipped".
            _exit(77);
#endif
        }
        fflush(stdout);
        pid_t pid = fork();
        if (pid < 0)
            return Fail("fork failed");
        if (pid == 0) {
            std::vector<std::string> frames;
            ChildCalls(&frames);
            std::string path = std::string(pszExpected) + ".child" + std::to_string(c);
            if (!WriteReportFrames(path.c_str(), frames))
                _exit(5);
            fprintf(stderr, "child %d report:\n", c);
            exit(0);
        }
        if (releaser.joinable())
            releaser.join();
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 20000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                fprintf(stdout, "edges_host: child %d hung for 20 s after the fork\n", c);
                return 6;
            }
            usleep(1000);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stdout, "edges_host: child %d ended with status 0x%x\n", c, status);
            return 6;
        }
    }
    fprintf(stderr, "parent report:\n");
    return 0;
}

sigset_t PipeSet()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
}

#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Fail("usage: edges_host SCENARIO EXPECTED-FILE");
    std::string scenario = argv[1];
#ifndef _WIN32
    // A hang anywhere ends the run with a message instead of at the test's timeout.
    signal(SIGALRM, [](int) {
        static const char kMsg[] = "edges_host: still running after 120 s\n";
        ssize_t n = write(STDOUT_FILENO, kMsg, sizeof(kMsg) - 1);
        (void)n;
        _exit(9);
    });
    alarm(120);
#endif
    bool bLate = scenario == "late-calls";
    if (bLate && !PrepareLateCalls())
        return Fail("cannot prepare the late calls");
    if (!LoadKavra(&g_api))
        return Fail("cannot load the library");
    if (bLate && !ArmLateCalls())
        return Fail("cannot arm the late calls");
    std::vector<std::string> frames;
    LeakKnownBlocks("before.cpp", 12, &frames);
    if (!WriteReportFrames(argv[2], frames))
        return Fail("cannot write the expected report");
    fflush(stdout);

    if (scenario == "threads-exit" || scenario == "threads-return") {
        StartChurn(4);
        if (scenario == "threads-exit")
            exit(0);
        return 0;
    }
    if (scenario == "late-calls")
        return 0;
#ifndef _WIN32
    if (scenario == "fork" || scenario == "fork-parked") {
        StartChurn(scenario == "fork" ? 4 : 0);
        return ForkChildren(argv[2], scenario == "fork-parked");
    }
    if (scenario == "pipe") {
        // Buffered, so it reaches the pipe only when exit flushes it, after the report.
        fputs("standard output survives\n", stdout);
        return 7;
    }
    if (scenario == "pipe-unload") {
        // The host's own state: SIGPIPE blocked and one already pending.
        sigset_t pipe = PipeSet();
        sigprocmask(SIG_BLOCK, &pipe, nullptr);
        raise(SIGPIPE);
        UnloadKavra();
        sigset_t mask, pending;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        if (sigismember(&mask, SIGPIPE) != 1 || sigismember(&pending, SIGPIPE) != 1)
            return Fail("the report changed the host's signal mask or took its pending SIGPIPE");
        int nSignal = 0;
        sigwait(&pipe, &nSignal);
        return 0;
    }
#endif
    return Fail("unknown scenario");
}
