// SPDX-License-Identifier: MIT
// kavra-capture: runs a program, and every process it starts, as their debugger and prints
// every debugger output text they send on standard output. For consoles and CI, where no
// debugger-output viewer runs. Exits with the program's own exit code.
//
//   kavra-capture [--frames] [--no-children] [--timeout SECONDS] [--] PROGRAM [ARGS...]
//
// --frames writes the frames of frames.h: each process's start, texts and end, so that a
// reader can tell which process sent what and where one call ended and the next began.
// Standard output then carries frames and nothing else: the program's own standard output
// goes to standard error, beside its own standard error.
//
// Frames are written in batches, not one write each: a leak report is thousands of texts, and
// under a debugger every text already stops the program once. A batch goes out when it is
// large, when 100 ms have passed since the last one, and whenever no text came for 50 ms.
// Plain texts share standard output with the program's own output, so each is written before
// the program goes on: the two then keep their order.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "debug_run.h"
#include "frames.h"

using namespace KAVRA::CAPTURE;

namespace {

const char kUsage[] = "usage: kavra-capture [--frames] [--no-children] [--timeout SECONDS] [--] PROGRAM [ARGS...]\n"
                      "Runs PROGRAM under a debugger and prints the debugger output texts of PROGRAM and of every\n"
                      "process it starts on standard output.\n"
                      "\n"
                      "  --frames            write frames: each process's start (id, parent, image), each text, and\n"
                      "                      each process's end; PROGRAM's own standard output then goes to\n"
                      "                      standard error, so standard output holds frames only\n"
                      "  --no-children       follow PROGRAM alone, not the processes it starts\n"
                      "  --timeout SECONDS   end every process of the tree after SECONDS, and say so; exit 124\n"
                      "  -h, --help          show this help\n"
                      "  --version           show the version\n"
                      "  --                  end of options: the next argument is PROGRAM, even if it starts with '-'\n"
                      "\n"
                      "Exits with PROGRAM's exit code; 127 when it cannot be started, 124 at the timeout, 130 when\n"
                      "interrupted, 2 on bad usage.\n";

const int kExitTimeout = 124;
const int kExitLost = 126;
const int kExitNoStart = 127;
const int kExitInterrupted = 130;
const size_t kBatchBytes = 1 << 16;
const ULONGLONG kBatchMs = 100;

volatile LONG g_lInterrupted = 0;

BOOL WINAPI OnConsoleSignal(DWORD dwSignal)
{
    if (dwSignal != CTRL_C_EVENT && dwSignal != CTRL_BREAK_EVENT && dwSignal != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&g_lInterrupted, 1);
    return TRUE;
}

void WriteAll(HANDLE h, const char* pch, size_t cch)
{
    while (cch > 0) {
        DWORD cbWritten = 0;
        DWORD cbChunk = cch > (1u << 30) ? (1u << 30) : static_cast<DWORD>(cch);
        if (!WriteFile(h, pch, cbChunk, &cbWritten, nullptr) || cbWritten == 0)
            return; // a reader that went away; the program still runs to its end
        pch += cbWritten;
        cch -= cbWritten;
    }
}

void Say(const std::string& str)
{
    std::string strLine = "kavra-capture: " + str + "\n";
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), strLine.data(), strLine.size());
}

// Receives the loop's events and writes them to standard output, in batches.
class CCaptureOutput : public IDebugEvents {
public:
    explicit CCaptureOutput(bool bFrames) : m_hOut(GetStdHandle(STD_OUTPUT_HANDLE)), m_bFrames(bFrames)
    {
        m_strBatch.reserve(2 * kBatchBytes);
        if (m_bFrames)
            AppendHeaderFrame(m_strBatch);
    }

    void ProcessStarted(DWORD dwPid, DWORD dwParentPid, const std::string& strImage) override
    {
        m_names[dwPid] = DebugProcessName(dwPid, strImage);
        if (m_dwProgramPid == 0)
            m_dwProgramPid = dwPid;
        if (m_bFrames)
            AppendStartFrame(m_strBatch, dwPid, dwParentPid, strImage);
    }

    void TextSent(DWORD dwPid, const char* pch, size_t cch) override
    {
        if (m_bFrames)
            AppendTextFrame(m_strBatch, dwPid, std::string_view(pch, cch));
        else
            m_strBatch.append(pch, cch);
        if (!m_bFrames || m_strBatch.size() >= kBatchBytes || GetTickCount64() - m_ullLastFlush >= kBatchMs)
            Flush();
    }

    void ProcessEnded(DWORD dwPid, const DebugRunResult& end) override
    {
        if (m_bFrames) {
            ProcessEnd how = ProcessEnd::Exit;
            DWORD dwCode = end.dwExitCode;
            if (end.bLost)
                how = ProcessEnd::Lost;
            else if (end.bKilled)
                how = ProcessEnd::Killed;
            else if (end.dwFatal != 0)
                how = ProcessEnd::Died, dwCode = end.dwFatal;
            AppendEndFrame(m_strBatch, dwPid, how, dwCode, DescribeDebugRun(end));
        }
        // The program's own exit is said at the end; a child's failure here, as it happens.
        if (dwPid != m_dwProgramPid && !DebugRunClean(end) &&
            (end.bLost || end.bKilled || end.dwFatal != 0 || DescribeStatus(end.dwExitCode) != nullptr)) {
            Flush();
            Say(m_names[dwPid] + " " + DescribeDebugRun(end));
        }
        m_names.erase(dwPid);
    }

    void Idle() override { Flush(); }

    void RunEnded(RunEnd how, const std::string& strEnding)
    {
        if (m_bFrames)
            AppendRunFrame(m_strBatch, how, strEnding);
        Flush();
    }

    void Flush()
    {
        m_ullLastFlush = GetTickCount64();
        if (m_strBatch.empty())
            return;
        WriteAll(m_hOut, m_strBatch.data(), m_strBatch.size());
        m_strBatch.clear();
    }

private:
    HANDLE m_hOut;
    bool m_bFrames;
    DWORD m_dwProgramPid = 0;
    std::string m_strBatch;
    ULONGLONG m_ullLastFlush = 0;
    std::unordered_map<DWORD, std::string> m_names; // of the running processes
};

// Seconds as a whole or decimal number, more than zero and below 49 days.
bool ParseSeconds(const wchar_t* pwsz, DWORD* pdwMs)
{
    wchar_t* pwszEnd = nullptr;
    double dSeconds = wcstod(pwsz, &pwszEnd);
    if (pwszEnd == pwsz || *pwszEnd != L'\0' || !(dSeconds > 0) || dSeconds * 1000 >= 4294967295.0)
        return false;
    *pdwMs = static_cast<DWORD>(dSeconds * 1000 + 0.5);
    if (*pdwMs == 0)
        *pdwMs = 1;
    return true;
}

std::string Seconds(DWORD dwMs)
{
    char sz[32];
    if (dwMs % 1000 == 0)
        snprintf(sz, sizeof(sz), "%lu s", static_cast<unsigned long>(dwMs / 1000));
    else
        snprintf(sz, sizeof(sz), "%.3g s", dwMs / 1000.0);
    return sz;
}

int Usage(const std::string& strWhy)
{
    std::string str = "kavra-capture: " + strWhy + "\n" + kUsage;
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), str.data(), str.size());
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    bool bFrames = false;
    DebugRunOptions options;
    int iArg = 1;
    for (; iArg < argc && argv[iArg][0] == L'-' && argv[iArg][1] != L'\0'; ++iArg) {
        const wchar_t* pwsz = argv[iArg];
        if (wcscmp(pwsz, L"--") == 0) {
            ++iArg;
            break;
        }
        if (wcscmp(pwsz, L"--frames") == 0) {
            bFrames = true;
        } else if (wcscmp(pwsz, L"--no-children") == 0) {
            options.bFollowChildren = false;
        } else if (wcscmp(pwsz, L"--timeout") == 0 || wcsncmp(pwsz, L"--timeout=", 10) == 0) {
            const wchar_t* pwszValue = pwsz[9] == L'=' ? pwsz + 10 : (iArg + 1 < argc ? argv[++iArg] : nullptr);
            if (pwszValue == nullptr)
                return Usage("--timeout needs a number of seconds");
            if (!ParseSeconds(pwszValue, &options.dwTimeoutMs))
                return Usage("--timeout needs a number of seconds above 0, not '" + Utf8FromWide(pwszValue) + "'");
        } else if (wcscmp(pwsz, L"-h") == 0 || wcscmp(pwsz, L"--help") == 0) {
            WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), kUsage, sizeof(kUsage) - 1);
            return 0;
        } else if (wcscmp(pwsz, L"--version") == 0) {
            std::string str = std::string("kavra-capture ") + KAVRA_TOOL_VERSION + "\n";
            WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), str.data(), str.size());
            return 0;
        } else {
            return Usage("unknown option '" + Utf8FromWide(pwsz) + "'");
        }
    }
    if (iArg >= argc)
        return Usage("no program given");

    std::vector<std::wstring> awstrArgs(argv + iArg, argv + argc);
    std::string strProgram = Utf8FromWide(awstrArgs[0]);
    // Frames must be all that standard output carries.
    options.hStdOutput = bFrames ? GetStdHandle(STD_ERROR_HANDLE) : nullptr;
    options.plInterrupted = &g_lInterrupted;
    SetConsoleCtrlHandler(OnConsoleSignal, TRUE);

    CCaptureOutput output(bFrames);
    DebugTreeResult result;
    DebugRunTree(awstrArgs, options, &output, &result);
    const DebugRunResult& program = result.program;

    if (!program.bStarted) {
        std::string strWhy = strProgram + " " + DescribeDebugRun(program);
        output.RunEnded(RunEnd::NoStart, strWhy);
        Say(strWhy);
        return kExitNoStart;
    }
    if (result.bTimedOut || result.bInterrupted) {
        std::string strWhy = (result.bTimedOut ? "timed out after " + Seconds(options.dwTimeoutMs) : "interrupted") +
                             "; ended " + std::to_string(result.cKilled) +
                             (result.cKilled == 1 ? " process that was" : " processes that were") + " still running";
        output.RunEnded(result.bTimedOut ? RunEnd::Timeout : RunEnd::Interrupted, strWhy);
        if (program.bKilled)
            Say(strProgram + " " + DescribeDebugRun(program));
        Say(strWhy);
        return result.bTimedOut ? kExitTimeout : kExitInterrupted;
    }
    if (result.bLost) {
        std::string strWhy = "lost the program (error " + std::to_string(result.dwLostError) + ")";
        output.RunEnded(RunEnd::Lost, strWhy);
        Say(strWhy);
        return kExitLost;
    }
    output.RunEnded(RunEnd::Done, DescribeDebugRun(program));
    if (program.dwFatal != 0 || DescribeStatus(program.dwExitCode) != nullptr)
        Say(strProgram + " " + DescribeDebugRun(program));
    if (program.dwFatal != 0)
        return program.dwExitCode != 0 ? static_cast<int>(program.dwExitCode) : 125;
    return static_cast<int>(program.dwExitCode);
}
