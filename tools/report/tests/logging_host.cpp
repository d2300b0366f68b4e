// SPDX-License-Identifier: MIT
// A program whose leak report is written while another of its threads logs whole lines where
// the report goes: standard error on Linux, the debugger output on Windows. It loads the
// library, leaks N blocks of 100 bytes at each of three sites, and unloads the library while
// the logger runs, so the report and the log lines interleave.
//   logging_host leak [N]   as above (N 1000 unless given), at logged_site.c lines 1 to 3
//   logging_host none       frees what it allocated: no leaks
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kavra.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

typedef void*(KAVRA_CALL* PFNMALLOC)(int32_t cb, const char* pszFile, int32_t nLine);
typedef void(KAVRA_CALL* PFNFREE)(void* pv);

// One line per call, as a logger of the program itself would write it.
void LogLine(const std::string& strLine)
{
#ifdef _WIN32
    OutputDebugStringA(strLine.c_str());
#else
    ssize_t nIgnored = write(STDERR_FILENO, strLine.data(), strLine.size());
    (void)nIgnored;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    bool bLeak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    int nPerSite = argc > 2 ? std::atoi(argv[2]) : 1000;
#ifdef _WIN32
    HMODULE hLib = LoadLibraryA("kavra.dll");
    auto find = [&](const char* pszName) { return reinterpret_cast<void*>(GetProcAddress(hLib, pszName)); };
#else
    void* hLib = dlopen(KAVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    auto find = [&](const char* pszName) { return dlsym(hLib, pszName); };
#endif
    if (!hLib) {
        std::fputs("logging_host: cannot load the library\n", stdout);
        return 2;
    }
    auto pfnMalloc = reinterpret_cast<PFNMALLOC>(find("_kavra15"));
    auto pfnFree = reinterpret_cast<PFNFREE>(find("_kavra05"));
    std::vector<void*> apv;
    for (int i = 0; i < 3 * nPerSite; ++i) {
        void* pv = pfnMalloc(100, "logged_site.c", i % 3 + 1);
        std::memset(pv, 'a' + i % 26, 100);
        apv.push_back(pv);
    }
    if (!bLeak) {
        for (void* pv : apv)
            pfnFree(pv);
    }

    std::atomic<bool> bStop{false};
    std::atomic<int> nLines{0};
    std::thread logger([&] {
        // Lines that hold pieces of a report: a site, a row's digits.
        for (int i = 0; !bStop || i < 200; ++i) {
            LogLine("logger: tick " + std::to_string(i) + " at logged_site.c(2) Addr 0x00001000 size\n");
            LogLine("logger: 41 42 43 done\r\n");
            nLines += 2;
        }
    });
    while (nLines < 20)
        std::this_thread::yield();
#ifdef _WIN32
    FreeLibrary(hLib);
#else
    dlclose(hLib);
#endif
    bStop = true;
    logger.join();
    return 0;
}
