// SPDX-License-Identifier: MIT
// Runs a program, and by default every process it starts, as their debugger and hands over
// each debugger output text they send as it arrives, with the process that sent it; and says
// in words how each process and the whole run ended. Shared by kavra-capture and kavra-report,
// which both read the leak report from the debugger output stream on Windows.
#ifndef KAVRA_DEBUG_RUN_H
#define KAVRA_DEBUG_RUN_H

#include <windows.h>

#include <string>
#include <vector>

// How one process ended, or, for the program, that it could not be started.
struct DebugRunResult {
    bool bStarted = false; // false: CreateProcess refused, dwStartError says why
    DWORD dwStartError = 0;
    bool bLost = false;   // the debug loop failed; the process's end is unknown
    bool bKilled = false; // ended by the loop itself, at the timeout or the interrupt
    bool bKilledAtTimeout = false;
    DWORD dwExitCode = 0;
    DWORD dwFatal = 0; // the exception the process died of, 0 when none
};

struct DebugRunOptions {
    bool bFollowChildren = true; // false: the program alone, its descendants unwatched
    DWORD dwTimeoutMs = 0;       // 0: none; else the whole tree is ended after this long
    HANDLE hStdOutput = nullptr; // when not null, the program's standard output
    // When not null, polled: once it is non-zero the tree is ended as interrupted.
    volatile LONG* plInterrupted = nullptr;
};

struct DebugTreeResult {
    DebugRunResult program; // the program itself
    bool bTimedOut = false;
    bool bInterrupted = false;
    bool bLost = false;     // the loop failed; processes still running were left
    DWORD dwLostError = 0;  // why, when WaitForDebugEvent failed
    bool bAllClean = false; // the program started and every process ended clean
    size_t cProcesses = 0;  // processes seen, the program included
    size_t cKilled = 0;     // processes the loop ended
};

// What the loop reports, in the order it happens. Texts are handed over as sent, whatever
// their length (up to kMaxDebugText bytes each; the rest of a longer one is dropped).
class IDebugEvents {
public:
    // A process started; the program comes first. strImage is its path, UTF-8.
    virtual void ProcessStarted(DWORD dwPid, DWORD dwParentPid, const std::string& strImage) = 0;
    // One text; OutputDebugStringW's texts come converted to the ANSI code page.
    virtual void TextSent(DWORD dwPid, const char* pch, size_t cch) = 0;
    virtual void ProcessEnded(DWORD dwPid, const DebugRunResult& end) = 0;
    // No event came for a short while: the moment for a buffered writer to flush.
    virtual void Idle() {}

protected:
    ~IDebugEvents() = default;
};

constexpr size_t kMaxDebugText = 16u << 20;

// Starts awstrArgs[0] with the rest quoted for its C runtime, so that it gets them exactly.
// The program inherits this process's standard handles (but see options.hStdOutput).
// Returns when every watched process has ended, or the timeout or interrupt has ended them.
void DebugRunTree(const std::vector<std::wstring>& awstrArgs, const DebugRunOptions& options, IDebugEvents* pEvents,
                  DebugTreeResult* pResult);

// The command line that gives a C runtime's argument parser exactly awstrArgs back.
std::wstring QuoteCommandLine(const std::vector<std::wstring>& awstrArgs);

// True when the process ended by its own exit with status 0.
bool DebugRunClean(const DebugRunResult& result);

// How a process ended, to follow its name: "exited with status 7", "could not start: a DLL
// it needs was not found (0xc0000135)", "died of exception 0xc0000005 (access violation)",
// "cannot start: no such file (error 2)", "was still running at the timeout and was ended".
std::string DescribeDebugRun(const DebugRunResult& result);

// The meaning of an NTSTATUS exit or exception code, or null when it is not one we know.
const char* DescribeStatus(DWORD dwCode);

// How a process is named to a reader: its image's file name and its id, "prog.exe (pid 1234)".
std::string DebugProcessName(DWORD dwPid, const std::string& strImage);

// UTF-8 from UTF-16 and back; invalid input becomes U+FFFD.
std::string Utf8FromWide(const std::wstring& wstr);
std::wstring WideFromUtf8(const std::string& str);

#endif
