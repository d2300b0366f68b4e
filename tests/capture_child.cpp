// A program for kavra-capture to watch: sends debugger output texts, raises an exception that
// only its own handler can deal with, then ends the way its argument says.
//
//   capture_child exit N | crash
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

const DWORD kOwnException = 0xE0C0FFEE;
volatile LONG g_bHandled = 0;

LONG CALLBACK OwnHandler(EXCEPTION_POINTERS* pInfo)
{
    if (pInfo->ExceptionRecord->ExceptionCode != kOwnException)
        return EXCEPTION_CONTINUE_SEARCH;
    g_bHandled = 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    OutputDebugStringA("first text\r\n");
    OutputDebugStringA("41 42 ");
    AddVectoredExceptionHandler(1, OwnHandler);
    RaiseException(kOwnException, 0, 0, nullptr);
    OutputDebugStringA(g_bHandled ? "handled by the program" : "swallowed by the debugger");
    if (strcmp(argv[1], "crash") == 0) {
        volatile int* pn = nullptr;
        *pn = 1;
    }
    return argc > 2 ? atoi(argv[2]) : 0;
}
