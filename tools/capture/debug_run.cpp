// SPDX-License-Identifier: MIT
#include "debug_run.h"

#include <stdio.h>
#include <string.h>

namespace {

// Quotes one argument so that the C runtime of the child parses it back unchanged.
void AppendQuoted(std::string& cmd, const char* psz)
{
    if (*psz != '\0' && strpbrk(psz, " \t\n\v\"") == nullptr) {
        cmd += psz;
        return;
    }
    cmd += '"';
    for (const char* p = psz;; ++p) {
        size_t nSlashes = 0;
        while (*p == '\\') {
            ++p;
            ++nSlashes;
        }
        if (*p == '\0') {
            cmd.append(nSlashes * 2, '\\');
            break;
        }
        if (*p == '"')
            cmd.append(nSlashes * 2 + 1, '\\');
        else
            cmd.append(nSlashes, '\\');
        cmd += *p;
    }
    cmd += '"';
}

void ForwardDebugString(HANDLE hProcess, const OUTPUT_DEBUG_STRING_INFO& info, PFNDEBUGTEXT pfnText, void* pvContext)
{
    size_t cch = info.nDebugStringLength;
    if (cch == 0)
        return;
    if (info.fUnicode) {
        std::vector<wchar_t> wsz(cch + 1, L'\0');
        SIZE_T cbRead = 0;
        ReadProcessMemory(hProcess, info.lpDebugStringData, wsz.data(), cch * sizeof(wchar_t), &cbRead);
        int cb = WideCharToMultiByte(CP_ACP, 0, wsz.data(), -1, nullptr, 0, nullptr, nullptr);
        std::vector<char> sz(cb > 0 ? cb : 1, '\0');
        WideCharToMultiByte(CP_ACP, 0, wsz.data(), -1, sz.data(), cb, nullptr, nullptr);
        pfnText(pvContext, sz.data(), strlen(sz.data()));
        return;
    }
    std::vector<char> sz(cch + 1, '\0');
    SIZE_T cbRead = 0;
    ReadProcessMemory(hProcess, info.lpDebugStringData, sz.data(), cch, &cbRead);
    sz[cbRead < cch ? cbRead : cch] = '\0';
    pfnText(pvContext, sz.data(), strlen(sz.data()));
}

struct StatusText {
    DWORD dwCode;
    const char* pszText;
};

// The loader ends a program with one of these before its own code runs.
const StatusText kLoadFailures[] = {
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000139, "a function it imports is missing from a DLL it loads"},
    {0xC000007B, "it or a DLL it needs is not a valid image for this system (32/64-bit mix-up?)"},
    {0xC0000142, "a DLL it needs failed to initialize"},
    {0xC0000130, "its image is damaged"},
};

const StatusText kOtherStatuses[] = {
    {0xC0000005, "access violation"},
    {0xC00000FD, "stack overflow"},
    {0xC0000094, "integer division by zero"},
    {0xC0000095, "integer overflow"},
    {0xC000008E, "floating-point division by zero"},
    {0xC0000090, "floating-point invalid operation"},
    {0xC000001D, "illegal instruction"},
    {0xC0000096, "privileged instruction"},
    {0xC0000006, "in-page error"},
    {0xC0000017, "out of memory"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "fast fail (stack buffer overrun or failed check)"},
    {0xC000013A, "interrupted with Ctrl+C"},
    {0xC0000025, "non-continuable exception"},
    {0xC0000026, "invalid disposition"},
    {0x80000003, "breakpoint"},
    {0x80000004, "single step"},
    {0x80000002, "datatype misalignment"},
    {0xE06D7363, "unhandled C++ exception"},
};

const char* Find(const StatusText* p, size_t n, DWORD dwCode)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i].dwCode == dwCode)
            return p[i].pszText;
    }
    return nullptr;
}

const char* LoadFailure(DWORD dwCode)
{
    return Find(kLoadFailures, sizeof(kLoadFailures) / sizeof(kLoadFailures[0]), dwCode);
}

std::string Hex(DWORD dw)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%08lx", static_cast<unsigned long>(dw));
    return sz;
}

std::string StartErrorText(DWORD dwError)
{
    switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
        return "no such file";
    case ERROR_PATH_NOT_FOUND:
        return "no such folder";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_BAD_EXE_FORMAT:
        return "not a Windows program, or not one for this system";
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return "built for another processor type";
    case ERROR_DIRECTORY:
        return "it is a folder";
    case ERROR_SXS_CANT_GEN_ACTCTX:
        return "its side-by-side configuration is invalid";
    default:
        break;
    }
    char sz[512] = "";
    DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, sz,
                               sizeof(sz), nullptr);
    while (cch > 0 && (sz[cch - 1] == '\n' || sz[cch - 1] == '\r' || sz[cch - 1] == '.' || sz[cch - 1] == ' '))
        sz[--cch] = '\0';
    return cch > 0 ? std::string(sz) : std::string("unknown error");
}

} // namespace

const char* DescribeStatus(DWORD dwCode)
{
    const char* psz = LoadFailure(dwCode);
    return psz != nullptr ? psz : Find(kOtherStatuses, sizeof(kOtherStatuses) / sizeof(kOtherStatuses[0]), dwCode);
}

bool DebugRunClean(const DebugRunResult& result)
{
    return result.bStarted && !result.bLost && result.dwFatal == 0 && result.dwExitCode == 0;
}

std::string DescribeDebugRun(const DebugRunResult& result)
{
    if (!result.bStarted) {
        return "cannot start: " + StartErrorText(result.dwStartError) + " (error " +
               std::to_string(result.dwStartError) + ")";
    }
    if (result.bLost)
        return "was lost by its debugger";
    if (result.dwFatal != 0) {
        const char* psz = DescribeStatus(result.dwFatal);
        return "died of exception " + Hex(result.dwFatal) + (psz != nullptr ? std::string(" (") + psz + ")" : "");
    }
    if (const char* psz = LoadFailure(result.dwExitCode))
        return std::string("could not start: ") + psz + " (" + Hex(result.dwExitCode) + ")";
    if (const char* psz = DescribeStatus(result.dwExitCode))
        return "ended with status " + Hex(result.dwExitCode) + " (" + psz + ")";
    return "exited with status " + std::to_string(result.dwExitCode);
}

void DebugRun(const std::vector<std::string>& args, HANDLE hStdOutput, PFNDEBUGTEXT pfnText, void* pvContext,
              DebugRunResult* pResult)
{
    *pResult = DebugRunResult();
    std::string cmd;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            cmd += ' ';
        AppendQuoted(cmd, args[i].c_str());
    }
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');

    STARTUPINFOA si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    if (hStdOutput != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = hStdOutput;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si,
                        &pi)) {
        pResult->dwStartError = GetLastError();
        return;
    }
    pResult->bStarted = true;

    bool bSeenBreakpoint = false;
    for (;;) {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, INFINITE)) {
            pResult->bLost = true;
            break;
        }
        DWORD dwContinue = DBG_CONTINUE;
        bool bDone = false;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            ForwardDebugString(pi.hProcess, ev.u.DebugString, pfnText, pvContext);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint that greets every debugger is ours; every other
            // exception belongs to the program and goes back to it.
            if (!bSeenBreakpoint && ev.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                bSeenBreakpoint = true;
            } else {
                dwContinue = DBG_EXCEPTION_NOT_HANDLED;
                if (!ev.u.Exception.dwFirstChance)
                    pResult->dwFatal = ev.u.Exception.ExceptionRecord.ExceptionCode;
            }
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile != nullptr)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile != nullptr)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            pResult->dwExitCode = ev.u.ExitProcess.dwExitCode;
            bDone = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, dwContinue);
        if (bDone)
            break;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}
