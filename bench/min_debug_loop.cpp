// SPDX-License-Identifier: MIT
// The floor the capture bench measures kavra-capture against: the least a debugger must do to
// read each debugger text (wait for the event, read the text, continue), for one process,
// writing nothing. It counts the texts and their bytes, so the work cannot be skipped.
//
//   min_debug_loop PROGRAM [ARGS...]   (arguments without spaces or quotes)
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string cmd;
    for (int i = 1; i < argc; ++i)
        cmd += (i > 1 ? " " : "") + std::string(argv[i]);
    std::vector<char> buf(cmd.begin(), cmd.end());
    buf.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (argc < 2 || !CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                                    nullptr, &si, &pi))
        return 127;
    char text[65536];
    unsigned long long cTexts = 0, cbTexts = 0;
    DWORD dwExit = 0;
    for (;;) {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, INFINITE))
            return 126;
        DWORD dwContinue = DBG_CONTINUE;
        if (ev.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            SIZE_T cbRead = 0;
            ReadProcessMemory(pi.hProcess, ev.u.DebugString.lpDebugStringData, text,
                              ev.u.DebugString.nDebugStringLength, &cbRead);
            ++cTexts;
            cbTexts += cbRead;
        } else if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            dwContinue = DBG_EXCEPTION_NOT_HANDLED;
        } else if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(ev.u.CreateProcessInfo.hFile);
        } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(ev.u.LoadDll.hFile);
        }
        bool bDone = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (bDone)
            dwExit = ev.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, dwContinue);
        if (bDone)
            break;
    }
    fprintf(stderr, "min_debug_loop: %llu texts, %llu bytes\n", cTexts, cbTexts);
    return static_cast<int>(dwExit);
}
