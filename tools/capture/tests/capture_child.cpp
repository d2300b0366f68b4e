// SPDX-License-Identifier: MIT
// A program for kavra-capture and kavra-report to watch: sends debugger output texts (standard
// error on POSIX, where the library writes its report too), writes a line of its own to
// standard output, raises an exception that only its own handler can deal with (Windows),
// then ends the way its argument says.
//
//   capture_child exit N | crash | hang
//   capture_child long N     (Windows) one text of N bytes, then exit 0
//   capture_child args ...   (Windows) each argument after "args" as one text, UTF-8
//   capture_child tree       (Windows) starts four children beside it: one that crashes, one
//                            that exits 0, one that leaks (macro_host) and one that hangs; waits
//                            for the first three, says so, then waits for the fourth
//
// Built a second time with KAVRA_CAPTURE_NEEDS_DLL, it imports a function from a DLL that is
// not beside it, so the loader refuses to start it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <signal.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>
#endif

#ifdef KAVRA_CAPTURE_NEEDS_DLL
extern "C" __declspec(dllimport) int CaptureGone(void);
#endif

namespace {

#ifdef _WIN32
const DWORD kOwnException = 0xE0C0FFEE;
volatile LONG g_bHandled = 0;

LONG CALLBACK OwnHandler(EXCEPTION_POINTERS* pInfo)
{
    if (pInfo->ExceptionRecord->ExceptionCode != kOwnException)
        return EXCEPTION_CONTINUE_SEARCH;
    g_bHandled = 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

void SendText(const char* psz) { OutputDebugStringA(psz); }

// A text longer than the debug event's 16-bit length can say.
int SendLong(size_t cb)
{
    std::string str(cb, '\0');
    for (size_t i = 0; i < cb; ++i)
        str[i] = static_cast<char>('a' + i % 26);
    OutputDebugStringA(str.c_str());
    return 0;
}

// The arguments as this program's C runtime would see them, were it built for wide ones.
int SendArguments()
{
    int nArgs = 0;
    wchar_t** apwsz = CommandLineToArgvW(GetCommandLineW(), &nArgs);
    for (int i = 2; i < nArgs; ++i) {
        int cb = WideCharToMultiByte(CP_UTF8, 0, apwsz[i], -1, nullptr, 0, nullptr, nullptr);
        std::string str(static_cast<size_t>(cb), '\0');
        WideCharToMultiByte(CP_UTF8, 0, apwsz[i], -1, &str[0], cb, nullptr, nullptr);
        OutputDebugStringA(str.c_str());
    }
    LocalFree(apwsz);
    return 0;
}

HANDLE StartBeside(const wchar_t* pwszProgram, const wchar_t* pwszArgs)
{
    wchar_t wszSelf[MAX_PATH];
    DWORD cch = GetModuleFileNameW(nullptr, wszSelf, MAX_PATH);
    std::wstring wstrDir(wszSelf, cch);
    wstrDir.resize(wstrDir.find_last_of(L"\\/") + 1);
    std::wstring wstrCmd = L"\"" + wstrDir + pwszProgram + L"\" " + pwszArgs;
    std::vector<wchar_t> awch(wstrCmd.begin(), wstrCmd.end());
    awch.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, awch.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        ExitProcess(9);
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int RunTree()
{
    HANDLE ahFinite[] = {StartBeside(L"capture_child.exe", L"crash"), StartBeside(L"capture_child.exe", L"exit 0"),
                         StartBeside(L"macro_host.exe", L"")};
    HANDLE hHang = StartBeside(L"capture_child.exe", L"hang");
    WaitForMultipleObjects(3, ahFinite, TRUE, INFINITE);
    SendText("the finite children ended");
    WaitForSingleObject(hHang, INFINITE);
    return 0;
}
#else
void SendText(const char* psz)
{
    fputs(psz, stderr);
    fflush(stderr);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // the same bytes on every target
#endif
#ifdef KAVRA_CAPTURE_NEEDS_DLL
    if (argc > 99)
        return CaptureGone();
#endif
#ifdef _WIN32
    if (strcmp(argv[1], "long") == 0 && argc > 2)
        return SendLong(strtoul(argv[2], nullptr, 10));
    if (strcmp(argv[1], "args") == 0)
        return SendArguments();
    if (strcmp(argv[1], "tree") == 0)
        return RunTree();
#endif
    SendText("first text\r\n");
    if (strcmp(argv[1], "hang") == 0) {
        fflush(stdout);
        for (;;) {
#ifdef _WIN32
            Sleep(INFINITE);
#else
            pause();
#endif
        }
    }
    // Flushed before the next text, so a reader of both streams sees them in this order.
    fputs("the program's own output\n", stdout);
    fflush(stdout);
    SendText("41 42 ");
#ifdef _WIN32
    AddVectoredExceptionHandler(1, OwnHandler);
    RaiseException(kOwnException, 0, 0, nullptr);
    SendText(g_bHandled ? "handled by the program" : "swallowed by the debugger");
#else
    SendText("handled by the program");
#endif
    if (strcmp(argv[1], "crash") == 0) {
#ifdef _WIN32
        volatile int* pn = nullptr;
        *pn = 1;
#else
        // The signal itself: a sanitizer would stop a null store before it faults.
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
#endif
    }
    return argc > 2 ? atoi(argv[2]) : 0;
}
