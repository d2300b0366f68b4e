// SPDX-License-Identifier: MIT
// Runs a program as its debugger and hands over every debugger output text it sends, the
// moment it arrives; and says in words how a run ended. Shared by kavra-capture and
// kavra-report, which both read the leak report from the debugger output stream on Windows.
#ifndef KAVRA_DEBUG_RUN_H
#define KAVRA_DEBUG_RUN_H

#include <windows.h>

#include <string>
#include <vector>

struct DebugRunResult {
    bool bStarted = false; // false: CreateProcess refused, dwStartError says why
    DWORD dwStartError = 0;
    bool bLost = false; // the debug loop failed; the program's end is unknown
    DWORD dwExitCode = 0;
    DWORD dwFatal = 0; // the exception the program died of, 0 when none
};

// Receives one debugger output text, already converted to 8 bits; cch excludes the NUL.
typedef void (*PFNDEBUGTEXT)(void* pvContext, const char* pch, size_t cch);

// Starts args[0] with args[1..] quoted for its C runtime. The program inherits this process's
// standard handles, except that hStdOutput, when not null, becomes its standard output.
// Returns when the program has ended (or could not start); pResult says how.
void DebugRun(const std::vector<std::string>& args, HANDLE hStdOutput, PFNDEBUGTEXT pfnText, void* pvContext,
              DebugRunResult* pResult);

// True when the run ended by the program's own exit with status 0.
bool DebugRunClean(const DebugRunResult& result);

// How the run ended, to follow the program's name: "exited with status 7", "could not
// start: a DLL it needs was not found (0xc0000135)", "died of exception 0xc0000005 (access
// violation)", "cannot start: no such file (error 2)".
std::string DescribeDebugRun(const DebugRunResult& result);

// The meaning of an NTSTATUS exit or exception code, or null when it is not one we know.
const char* DescribeStatus(DWORD dwCode);

#endif
