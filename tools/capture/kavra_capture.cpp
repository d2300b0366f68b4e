// kavra-capture: runs a program as its debugger and prints every debugger output text the
// program sends, the moment it arrives, on standard output. For consoles and CI, where no
// debugger-output viewer runs. Exits with the program's own exit code.
//
//   kavra-capture [--frames] PROGRAM [ARGS...]
//
// --frames writes each text as "<length>:<bytes>\n", so a reader can tell where one call
// ended and the next began.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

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

void WriteText(const char* pch, size_t cch, bool bFrames)
{
    if (bFrames)
        fprintf(stdout, "%u:", static_cast<unsigned>(cch));
    fwrite(pch, 1, cch, stdout);
    if (bFrames)
        fputc('\n', stdout);
    fflush(stdout);
}

void ForwardDebugString(HANDLE hProcess, const OUTPUT_DEBUG_STRING_INFO& info, bool bFrames)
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
        WriteText(sz.data(), strlen(sz.data()), bFrames);
        return;
    }
    std::vector<char> sz(cch + 1, '\0');
    SIZE_T cbRead = 0;
    ReadProcessMemory(hProcess, info.lpDebugStringData, sz.data(), cch, &cbRead);
    sz[cbRead < cch ? cbRead : cch] = '\0';
    WriteText(sz.data(), strlen(sz.data()), bFrames);
}

} // namespace

int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    int iArg = 1;
    bool bFrames = false;
    if (iArg < argc && strcmp(argv[iArg], "--frames") == 0) {
        bFrames = true;
        ++iArg;
    }
    if (iArg >= argc || strcmp(argv[iArg], "--help") == 0) {
        fprintf(stderr, "usage: kavra-capture [--frames] PROGRAM [ARGS...]\n"
                        "Runs PROGRAM under a debugger and prints its debugger output texts on standard output.\n"
                        "Exits with PROGRAM's exit code; 127 when it cannot be started.\n");
        return iArg >= argc ? 2 : 0;
    }

    std::string cmd;
    for (int i = iArg; i < argc; ++i) {
        if (i > iArg)
            cmd += ' ';
        AppendQuoted(cmd, argv[i]);
    }
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');

    STARTUPINFOA si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si,
                        &pi)) {
        fprintf(stderr, "kavra-capture: cannot start %s (error %lu)\n", argv[iArg],
                static_cast<unsigned long>(GetLastError()));
        return 127;
    }

    bool bSeenBreakpoint = false;
    DWORD dwFatal = 0;
    DWORD dwExitCode = 1;
    for (;;) {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, INFINITE)) {
            fprintf(stderr, "kavra-capture: lost the program (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
            return 126;
        }
        DWORD dwContinue = DBG_CONTINUE;
        bool bDone = false;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            ForwardDebugString(pi.hProcess, ev.u.DebugString, bFrames);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint that greets every debugger is ours; every other
            // exception belongs to the program and goes back to it.
            if (!bSeenBreakpoint && ev.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                bSeenBreakpoint = true;
            } else {
                dwContinue = DBG_EXCEPTION_NOT_HANDLED;
                if (!ev.u.Exception.dwFirstChance)
                    dwFatal = ev.u.Exception.ExceptionRecord.ExceptionCode;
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
            dwExitCode = ev.u.ExitProcess.dwExitCode;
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
    if (dwFatal != 0) {
        fprintf(stderr, "kavra-capture: %s died of exception 0x%08lx\n", argv[iArg],
                static_cast<unsigned long>(dwFatal));
        return dwExitCode != 0 ? static_cast<int>(dwExitCode) : 125;
    }
    return static_cast<int>(dwExitCode);
}
