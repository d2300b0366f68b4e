// SPDX-License-Identifier: MIT
#include "debug_run.h"

#include <stdio.h>
#include <string.h>
#include <winternl.h>

#include <unordered_map>
#include <unordered_set>

namespace {

// Quotes one argument so that the C runtime of the child parses it back unchanged.
void AppendQuoted(std::wstring& cmd, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (size_t i = 0;; ++i) {
        size_t nSlashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++nSlashes;
        }
        if (i == arg.size()) {
            cmd.append(nSlashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            cmd.append(nSlashes * 2 + 1, L'\\');
        else
            cmd.append(nSlashes, L'\\');
        cmd += arg[i];
    }
    cmd += L'"';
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

std::wstring QuoteCommandLine(const std::vector<std::wstring>& awstrArgs)
{
    std::wstring wstrCmd;
    for (size_t i = 0; i < awstrArgs.size(); ++i) {
        if (i > 0)
            wstrCmd += L' ';
        AppendQuoted(wstrCmd, awstrArgs[i]);
    }
    return wstrCmd;
}

const char* DescribeStatus(DWORD dwCode)
{
    const char* psz = LoadFailure(dwCode);
    return psz != nullptr ? psz : Find(kOtherStatuses, sizeof(kOtherStatuses) / sizeof(kOtherStatuses[0]), dwCode);
}

bool DebugRunClean(const DebugRunResult& result)
{
    return result.bStarted && !result.bLost && !result.bKilled && result.dwFatal == 0 && result.dwExitCode == 0;
}

std::string DescribeDebugRun(const DebugRunResult& result)
{
    if (!result.bStarted) {
        return "cannot start: " + StartErrorText(result.dwStartError) + " (error " +
               std::to_string(result.dwStartError) + ")";
    }
    if (result.bLost)
        return "was lost by its debugger";
    if (result.bKilled)
        return result.bKilledAtTimeout ? "was still running at the timeout and was ended"
                                       : "was ended by the interrupt";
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

std::string DebugProcessName(DWORD dwPid, const std::string& strImage)
{
    size_t iSlash = strImage.find_last_of("\\/");
    return (iSlash == std::string::npos ? strImage : strImage.substr(iSlash + 1)) + " (pid " + std::to_string(dwPid) +
           ")";
}

std::string Utf8FromWide(const std::wstring& wstr)
{
    if (wstr.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), nullptr, 0, nullptr, nullptr);
    std::string str(cb > 0 ? static_cast<size_t>(cb) : 0, '\0');
    if (cb > 0)
        WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), &str[0], cb, nullptr, nullptr);
    return str;
}

std::wstring WideFromUtf8(const std::string& str)
{
    if (str.empty())
        return std::wstring();
    int cch = MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring wstr(cch > 0 ? static_cast<size_t>(cch) : 0, L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), &wstr[0], cch);
    return wstr;
}

namespace {

const DWORD kKilledExitCode = 124;        // given to the processes the loop ends
const DWORD kIdleMs = 50;                 // buffered output waits at most this long
const DWORD kPollMs = 100;                // how often an interrupt flag is looked at
const ULONGLONG kGraceMs = 5000;          // for the ended processes' exit events
const DWORD kWx86Breakpoint = 0x4000001F; // the loader breakpoint of a 32-bit process on 64-bit Windows

// Reads up to cb bytes at pvAt into pb; returns how many it could read. A string may end
// just before unmapped memory, so a read that fails whole is tried again page by page.
size_t ReadSome(HANDLE hProcess, const char* pvAt, char* pb, size_t cb)
{
    SIZE_T cbRead = 0;
    if (ReadProcessMemory(hProcess, pvAt, pb, cb, &cbRead))
        return cb;
    size_t cbDone = 0;
    while (cbDone < cb) {
        uintptr_t uAt = reinterpret_cast<uintptr_t>(pvAt) + cbDone;
        size_t cbPage = 4096 - (uAt & 4095);
        size_t cbStep = cbPage < cb - cbDone ? cbPage : cb - cbDone;
        if (!ReadProcessMemory(hProcess, pvAt + cbDone, pb + cbDone, cbStep, &cbRead))
            break;
        cbDone += cbStep;
    }
    return cbDone;
}

// Reads the string at pvAt into str, up to its terminating zero (or kMaxDebugText units, or
// the end of readable memory). The event's own length is only a first guess: it is 16 bits
// wide and so loses every multiple of 65536. Holding the terminator, it makes the common
// case one read.
template <typename T> void ReadString(HANDLE hProcess, const void* pvAt, size_t cchGuess, std::basic_string<T>& str)
{
    const size_t kMax = kMaxDebugText / sizeof(T);
    str.clear();
    size_t cchWant = cchGuess != 0 ? cchGuess : 4096;
    for (;;) {
        size_t cchOld = str.size();
        if (cchWant > kMax + 1 - cchOld)
            cchWant = kMax + 1 - cchOld;
        str.resize(cchOld + cchWant);
        size_t cb = ReadSome(hProcess, static_cast<const char*>(pvAt) + cchOld * sizeof(T),
                             reinterpret_cast<char*>(&str[cchOld]), cchWant * sizeof(T));
        size_t cchGot = cb / sizeof(T);
        str.resize(cchOld + cchGot);
        size_t iEnd = str.find(T(0), cchOld);
        if (iEnd != std::basic_string<T>::npos) {
            str.resize(iEnd);
            return;
        }
        if (cchGot < cchWant || str.size() > kMax) {
            if (str.size() > kMax)
                str.resize(kMax);
            return;
        }
        cchWant = str.size() < 65536 ? 65536 : str.size();
    }
}

std::string ImagePath(HANDLE hProcess)
{
    wchar_t wsz[32768];
    DWORD cch = sizeof(wsz) / sizeof(wsz[0]);
    if (!QueryFullProcessImageNameW(hProcess, 0, wsz, &cch))
        return "(unknown image)";
    return Utf8FromWide(std::wstring(wsz, cch));
}

DWORD ParentPid(HANDLE hProcess)
{
    typedef LONG(NTAPI * PFNQUERY)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    static PFNQUERY pfnQuery = reinterpret_cast<PFNQUERY>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION info;
    if (pfnQuery == nullptr || pfnQuery(hProcess, ProcessBasicInformation, &info, sizeof(info), nullptr) < 0)
        return 0;
    return static_cast<DWORD>(info.InheritedFromUniqueProcessId);
}

// One debug loop over a process tree. The processes it watches are the program and, when
// following children, every descendant; a job holds the whole tree, so a timeout can end
// processes the loop never saw, and so the loop knows when a started child has yet to report.
class CTreeLoop {
public:
    CTreeLoop(const DebugRunOptions& options, IDebugEvents* pEvents, DebugTreeResult* pResult)
        : m_options(options), m_pEvents(pEvents), m_pResult(pResult)
    {
    }
    ~CTreeLoop()
    {
        if (m_hJob != nullptr)
            CloseHandle(m_hJob);
    }
    CTreeLoop(const CTreeLoop&) = delete;
    CTreeLoop& operator=(const CTreeLoop&) = delete;

    bool Start(const std::vector<std::wstring>& awstrArgs);
    void Run();

private:
    struct Watched {
        HANDLE hProcess = nullptr; // the debug event's; the system closes it
        bool bSeenBreakpoint = false;
        bool bSeenWx86Breakpoint = false;
        DebugRunResult end;
    };

    DWORD WaitFor() const;
    bool JobHasProcesses() const;
    void EndTree(bool bTimeout);
    void Handle(const DEBUG_EVENT& ev, DWORD* pdwContinue);
    void Ended(DWORD dwPid, Watched& watched);
    bool CheckClock();

    const DebugRunOptions& m_options;
    IDebugEvents* m_pEvents;
    DebugTreeResult* m_pResult;
    HANDLE m_hJob = nullptr;
    DWORD m_dwProgramPid = 0;
    bool m_bProgramEnded = false;
    bool m_bEnding = false; // the tree is being ended; m_ullGraceEnd bounds the wait
    ULONGLONG m_ullDeadline = 0;
    ULONGLONG m_ullGraceEnd = 0;
    std::unordered_map<DWORD, Watched> m_live;
    std::unordered_set<DWORD> m_ended; // processes whose exit event has come
    std::string m_strText;
    std::wstring m_wstrText;
};

bool CTreeLoop::Start(const std::vector<std::wstring>& awstrArgs)
{
    std::wstring wstrCmd = QuoteCommandLine(awstrArgs);
    std::vector<wchar_t> awchCmd(wstrCmd.begin(), wstrCmd.end());
    awchCmd.push_back(L'\0');

    STARTUPINFOW si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    if (m_options.hStdOutput != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = m_options.hStdOutput;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    DWORD dwFlags = (m_options.bFollowChildren ? DEBUG_PROCESS : DEBUG_ONLY_THIS_PROCESS) | CREATE_SUSPENDED;
    PROCESS_INFORMATION pi;
    // Suspended until it is in the job, so that no child of it can start outside.
    if (!CreateProcessW(nullptr, awchCmd.data(), nullptr, nullptr, TRUE, dwFlags, nullptr, nullptr, &si, &pi)) {
        m_pResult->program.dwStartError = GetLastError();
        return false;
    }
    m_pResult->program.bStarted = true;
    m_dwProgramPid = pi.dwProcessId;
    // Without a job (one that may not nest under the caller's, say) the tree is still
    // followed; only a timeout then reaches the watched processes alone.
    m_hJob = CreateJobObjectW(nullptr, nullptr);
    if (m_hJob != nullptr && !AssignProcessToJobObject(m_hJob, pi.hProcess)) {
        CloseHandle(m_hJob);
        m_hJob = nullptr;
    }
    if (m_options.dwTimeoutMs != 0)
        m_ullDeadline = GetTickCount64() + m_options.dwTimeoutMs;
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// How long the next wait for a debug event may last.
DWORD CTreeLoop::WaitFor() const
{
    ULONGLONG ullNow = GetTickCount64();
    ULONGLONG ullWait = INFINITE;
    if (m_bEnding)
        ullWait = m_ullGraceEnd > ullNow ? m_ullGraceEnd - ullNow : 0;
    else if (m_ullDeadline != 0)
        ullWait = m_ullDeadline > ullNow ? m_ullDeadline - ullNow : 0;
    if (m_options.plInterrupted != nullptr && ullWait > kPollMs)
        ullWait = kPollMs;
    if (ullWait > kIdleMs)
        ullWait = kIdleMs; // Idle() then lets buffered texts out, however long the program waits
    if (m_bProgramEnded && m_live.empty() && ullWait > 10)
        ullWait = 10; // waiting only for a child the job holds and no event has shown yet
    return static_cast<DWORD>(ullWait);
}

// Whether the job holds a process whose exit event has not come. The job's list, not its
// count of active processes: under Wine that count can stay at one for a process that has
// already exited (seen with a program ending while its threads run), and the loop would then
// wait for it for ever.
bool CTreeLoop::JobHasProcesses() const
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR aMore[255];
    } ids;
    if (m_hJob == nullptr)
        return false;
    if (!QueryInformationJobObject(m_hJob, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr))
        return GetLastError() == ERROR_MORE_DATA; // more than fit: some are surely alive
    if (ids.list.NumberOfProcessIdsInList < ids.list.NumberOfAssignedProcesses)
        return true;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        if (m_ended.count(static_cast<DWORD>(ids.list.ProcessIdList[i])) == 0)
            return true;
    }
    return false;
}

void CTreeLoop::EndTree(bool bTimeout)
{
    m_bEnding = true;
    m_ullGraceEnd = GetTickCount64() + kGraceMs;
    (bTimeout ? m_pResult->bTimedOut : m_pResult->bInterrupted) = true;
    for (auto& entry : m_live) {
        entry.second.end.bKilled = true;
        entry.second.end.bKilledAtTimeout = bTimeout;
    }
    if (m_hJob != nullptr)
        TerminateJobObject(m_hJob, kKilledExitCode);
    for (auto& entry : m_live)
        TerminateProcess(entry.second.hProcess, kKilledExitCode);
}

void CTreeLoop::Ended(DWORD dwPid, Watched& watched)
{
    if (watched.end.bKilled)
        ++m_pResult->cKilled;
    if (dwPid == m_dwProgramPid) {
        m_pResult->program = watched.end;
        m_bProgramEnded = true;
    }
    if (!DebugRunClean(watched.end))
        m_pResult->bAllClean = false;
    m_pEvents->ProcessEnded(dwPid, watched.end);
}

void CTreeLoop::Handle(const DEBUG_EVENT& ev, DWORD* pdwContinue)
{
    switch (ev.dwDebugEventCode) {
    case OUTPUT_DEBUG_STRING_EVENT: {
        auto it = m_live.find(ev.dwProcessId);
        if (it == m_live.end())
            break;
        const OUTPUT_DEBUG_STRING_INFO& info = ev.u.DebugString;
        if (info.fUnicode) {
            ReadString(it->second.hProcess, info.lpDebugStringData, info.nDebugStringLength, m_wstrText);
            int cb = WideCharToMultiByte(CP_ACP, 0, m_wstrText.data(), static_cast<int>(m_wstrText.size()), nullptr, 0,
                                         nullptr, nullptr);
            m_strText.assign(cb > 0 ? static_cast<size_t>(cb) : 0, '\0');
            if (cb > 0)
                WideCharToMultiByte(CP_ACP, 0, m_wstrText.data(), static_cast<int>(m_wstrText.size()), &m_strText[0],
                                    cb, nullptr, nullptr);
        } else {
            ReadString(it->second.hProcess, info.lpDebugStringData, info.nDebugStringLength, m_strText);
        }
        m_pEvents->TextSent(ev.dwProcessId, m_strText.data(), m_strText.size());
        break;
    }
    case EXCEPTION_DEBUG_EVENT: {
        // Each process greets its debugger with a loader breakpoint (two for a 32-bit one
        // on 64-bit Windows): those are ours. Every other exception goes back to the program.
        auto it = m_live.find(ev.dwProcessId);
        DWORD dwCode = ev.u.Exception.ExceptionRecord.ExceptionCode;
        if (it != m_live.end() && dwCode == EXCEPTION_BREAKPOINT && !it->second.bSeenBreakpoint) {
            it->second.bSeenBreakpoint = true;
        } else if (it != m_live.end() && dwCode == kWx86Breakpoint && !it->second.bSeenWx86Breakpoint) {
            it->second.bSeenWx86Breakpoint = true;
        } else {
            *pdwContinue = DBG_EXCEPTION_NOT_HANDLED;
            if (!ev.u.Exception.dwFirstChance && it != m_live.end())
                it->second.end.dwFatal = dwCode;
        }
        break;
    }
    case CREATE_PROCESS_DEBUG_EVENT: {
        const CREATE_PROCESS_DEBUG_INFO& info = ev.u.CreateProcessInfo;
        if (info.hFile != nullptr)
            CloseHandle(info.hFile);
        Watched& watched = m_live[ev.dwProcessId];
        watched = Watched();
        watched.hProcess = info.hProcess;
        watched.end.bStarted = true;
        ++m_pResult->cProcesses;
        DWORD dwParent = ev.dwProcessId == m_dwProgramPid ? GetCurrentProcessId() : ParentPid(info.hProcess);
        m_pEvents->ProcessStarted(ev.dwProcessId, dwParent, ImagePath(info.hProcess));
        if (m_bEnding) {
            // Started while the tree was being ended: it goes too.
            watched.end.bKilled = true;
            watched.end.bKilledAtTimeout = m_pResult->bTimedOut;
            TerminateProcess(info.hProcess, kKilledExitCode);
        }
        break;
    }
    case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile != nullptr)
            CloseHandle(ev.u.LoadDll.hFile);
        break;
    case EXIT_PROCESS_DEBUG_EVENT: {
        auto it = m_live.find(ev.dwProcessId);
        if (it == m_live.end())
            break;
        it->second.end.dwExitCode = ev.u.ExitProcess.dwExitCode;
        Ended(ev.dwProcessId, it->second);
        m_live.erase(it);
        m_ended.insert(ev.dwProcessId);
        break;
    }
    default:
        break;
    }
}

// Ends the tree at its deadline or interrupt; false when the ended processes were given
// their grace and did not all report their end.
bool CTreeLoop::CheckClock()
{
    ULONGLONG ullNow = GetTickCount64();
    if (m_bEnding) {
        if (ullNow < m_ullGraceEnd)
            return true;
        m_pResult->bLost = true;
        return false;
    }
    if (m_ullDeadline != 0 && ullNow >= m_ullDeadline)
        EndTree(true);
    else if (m_options.plInterrupted != nullptr && *m_options.plInterrupted != 0)
        EndTree(false);
    return true;
}

void CTreeLoop::Run()
{
    m_pResult->bAllClean = true;
    for (;;) {
        if (m_bProgramEnded && m_live.empty() && (!m_options.bFollowChildren || !JobHasProcesses()))
            break;
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, WaitFor())) {
            DWORD dwError = GetLastError();
            if (dwError != ERROR_SEM_TIMEOUT && dwError != WAIT_TIMEOUT) {
                m_pResult->bLost = true;
                m_pResult->dwLostError = dwError;
                break;
            }
            m_pEvents->Idle();
            if (!CheckClock())
                break;
            continue;
        }
        DWORD dwContinue = DBG_CONTINUE;
        Handle(ev, &dwContinue);
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, dwContinue);
        // A tree that never stops sending must meet its deadline too.
        if ((m_ullDeadline != 0 || m_options.plInterrupted != nullptr || m_bEnding) && !CheckClock())
            break;
    }
    if (m_pResult->bLost) {
        // Those still running have no known end; say so for each.
        for (auto& entry : m_live) {
            entry.second.end.bLost = true;
            Ended(entry.first, entry.second);
        }
        m_live.clear();
        m_pResult->bAllClean = false;
    }
    if (!m_bProgramEnded)
        m_pResult->program.bLost = true;
}

} // namespace

void DebugRunTree(const std::vector<std::wstring>& awstrArgs, const DebugRunOptions& options, IDebugEvents* pEvents,
                  DebugTreeResult* pResult)
{
    *pResult = DebugTreeResult();
    CTreeLoop loop(options, pEvents, pResult);
    if (awstrArgs.empty() || !loop.Start(awstrArgs))
        return;
    loop.Run();
}
