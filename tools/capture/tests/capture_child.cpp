// SPDX-License-Identifier: MIT
// A program for kavra-capture and kavra-report to watch: sends debugger output texts (standard
// error on POSIX, where the library writes its report too), writes a line of its own to
// standard output, raises an exception that only its own handler can deal with (Windows),
// then ends the way its argument says.
//
//   capture_child exit N | crash | hang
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
