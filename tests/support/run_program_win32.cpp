// SPDX-License-Identifier: MIT
#include <windows.h>

#include <atomic>
#include <thread>

#include "run_program.h"

// Starts argv as a child whose chosen streams share one pipe, and reads that pipe to its end while
// a second thread waits on the process and terminates it at the deadline. Joining that thread
// before the process handle is closed keeps the handle valid for its wait, and settles bHung
// before it decides between the hung note and the real exit code. ProgramDir works from the
// running module's path instead of argv[0].
ProgramRun RunProgram(const std::vector<std::string>& argv, Stream stream, int nDeadlineSeconds)
{
    ProgramRun run;
    std::string cmd;
    for (const std::string& a : argv)
        cmd += (cmd.empty() ? "\"" : " \"") + a + "\"";
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        return run;
    // The security attributes make both pipe ends inheritable; the child needs only the write end.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = stream == Stream::Stderr ? GetStdHandle(STD_OUTPUT_HANDLE) : hWrite;
    si.hStdError = stream == Stream::Stdout ? GetStdHandle(STD_ERROR_HANDLE) : hWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');
    BOOL bStarted = CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // While the parent held this write end open, ReadFile below would never see the pipe close.
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return run;
    }
    // Killing the program ends the read too: a debugger's debuggees end with it.
    std::atomic<bool> bHung{false};
    std::thread watchdog([&] {
        if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(nDeadlineSeconds) * 1000) == WAIT_TIMEOUT) {
            bHung = true;
            TerminateProcess(pi.hProcess, 1);
        }
    });
    char buf[65536];
    DWORD cb = 0;
    while (ReadFile(hRead, buf, sizeof(buf), &cb, nullptr) && cb > 0)
        run.output.append(buf, cb);
    CloseHandle(hRead);
    watchdog.join();
    if (bHung) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        run.output += HungNote(argv[0], nDeadlineSeconds);
        run.nExit = kHungExit;
        return run;
    }
    DWORD dwExit = 0;
    GetExitCodeProcess(pi.hProcess, &dwExit);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    run.nExit = static_cast<int>(dwExit);
    return run;
}

std::string ProgramDir(const char*)
{
    char sz[MAX_PATH];
    GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string self = sz;
    // Without a separator, npos + 1 wraps to 0 and the result is empty.
    return self.substr(0, self.find_last_of("/\\") + 1);
}
