// SPDX-License-Identifier: MIT
// One real client run once, as a user runs a program: in this fresh process, through one
// library, and timed from the client's first call to its state closed. The round driver in
// kavra_bench starts it afresh for every run. Built twice: kavra_cold with every library,
// and kavra_cold_lsan, the same client untracked under -fsanitize=leak.
//
//   kavra_cold <client>[,<client>...] raw|map|hash|kavra [--quick] [--cpu=N]
//
// prints "COLD seconds" of the last client; the ones before it run first, untimed, as the
// earlier work of a longer program. Then "HEAP bytes chunks": the heap's bytes in use and its
// free chunks once every client has closed, what the tracker left behind.
#include <malloc.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "clients.h"

namespace bench {

namespace {

void StderrSink(const char* psz) { fputs(psz, stderr); }

} // namespace

// Never destroyed: the run ends with every block freed, so there is nothing to report.
MapTracker& Map() { return ProcessTracker<MapTracker>(StderrSink); }
HashTracker& Hash() { return ProcessTracker<HashTracker>(StderrSink); }

} // namespace bench

namespace {

template <class L> double Seconds(size_t i, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    if (!bench::RunClientOnce<L>(i, n))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace bench;
    if (argc < 3)
        return 2;
    std::vector<size_t> clients;
    for (const char* p = argv[1]; *p != '\0';) {
        char* pEnd = nullptr;
        clients.push_back(strtoul(p, &pEnd, 10));
        if (pEnd == p || clients.back() >= kClientCount)
            return 2;
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
    }
    if (clients.empty())
        return 2;
    const char* pszLibrary = argv[2];
    bool bQuick = false;
    for (int a = 3; a < argc; ++a) {
        if (strcmp(argv[a], "--quick") == 0) {
            bQuick = true;
        } else if (strncmp(argv[a], "--cpu=", 6) == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(atoi(argv[a] + 6), &one);
            if (sched_setaffinity(0, sizeof(one), &one) != 0)
                return 1;
        } else {
            return 2;
        }
    }
    double s = -1;
    for (size_t i : clients) {
        int n = kClients[i].n / (bQuick ? 10 : 1);
        if (strcmp(pszLibrary, "raw") == 0)
            s = Seconds<Raw>(i, n);
#ifndef KAVRA_COLD_UNTRACKED
        else if (strcmp(pszLibrary, "map") == 0)
            s = Seconds<MapTracked>(i, n);
        else if (strcmp(pszLibrary, "hash") == 0)
            s = Seconds<HashTracked>(i, n);
        else if (strcmp(pszLibrary, "kavra") == 0)
            s = Seconds<KavraPointer>(i, n);
#endif
        if (s <= 0)
            return 1;
    }
    printf("COLD %.6f\n", s);
    struct mallinfo2 mi = mallinfo2();
    printf("HEAP %zu %zu\n", mi.uordblks, mi.ordblks);
    return 0;
}
