// SPDX-License-Identifier: MIT
// kavra-capture: runs a program as its debugger and prints every debugger output text the
// program sends, the moment it arrives, on standard output. For consoles and CI, where no
// debugger-output viewer runs. Exits with the program's own exit code.
//
//   kavra-capture [--frames] [--] PROGRAM [ARGS...]
//
// --frames writes each text as "<length>:<bytes>\n", so a reader can tell where one call
// ended and the next began. Standard output then carries frames and nothing else: the
// program's own standard output goes to standard error, beside its own standard error.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "debug_run.h"

namespace {

const char kUsage[] = "usage: kavra-capture [--frames] [--] PROGRAM [ARGS...]\n"
                      "Runs PROGRAM under a debugger and prints its debugger output texts on standard output.\n"
                      "\n"
                      "  --frames     write each text as <length>:<bytes> and a newline; PROGRAM's own standard\n"
                      "               output then goes to standard error, so standard output holds frames only\n"
                      "  -h, --help   show this help\n"
                      "  --version    show the version\n"
                      "  --           end of options: the next argument is PROGRAM, even if it starts with '-'\n"
                      "\n"
                      "Exits with PROGRAM's exit code; 127 when it cannot be started, 2 on bad usage.\n";

void WriteText(void* pvFrames, const char* pch, size_t cch)
{
    bool bFrames = *static_cast<bool*>(pvFrames);
    if (bFrames)
        fprintf(stdout, "%u:", static_cast<unsigned>(cch));
    fwrite(pch, 1, cch, stdout);
    if (bFrames)
        fputc('\n', stdout);
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    bool bFrames = false;
    int iArg = 1;
    for (; iArg < argc && argv[iArg][0] == '-' && argv[iArg][1] != '\0'; ++iArg) {
        const char* psz = argv[iArg];
        if (strcmp(psz, "--") == 0) {
            ++iArg;
            break;
        }
        if (strcmp(psz, "--frames") == 0) {
            bFrames = true;
        } else if (strcmp(psz, "-h") == 0 || strcmp(psz, "--help") == 0) {
            fputs(kUsage, stdout);
            return 0;
        } else if (strcmp(psz, "--version") == 0) {
            printf("kavra-capture %s\n", KAVRA_TOOL_VERSION);
            return 0;
        } else {
            fprintf(stderr, "kavra-capture: unknown option '%s'\n%s", psz, kUsage);
            return 2;
        }
    }
    if (iArg >= argc) {
        fprintf(stderr, "kavra-capture: no program given\n%s", kUsage);
        return 2;
    }

    std::vector<std::string> args(argv + iArg, argv + argc);
    // Frames must be all that standard output carries.
    HANDLE hChildOut = bFrames ? GetStdHandle(STD_ERROR_HANDLE) : nullptr;
    DebugRunResult result;
    DebugRun(args, hChildOut, WriteText, &bFrames, &result);
    if (!result.bStarted) {
        fprintf(stderr, "kavra-capture: %s %s\n", argv[iArg], DescribeDebugRun(result).c_str());
        return 127;
    }
    if (result.bLost) {
        fprintf(stderr, "kavra-capture: lost the program (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 126;
    }
    if (result.dwFatal != 0 || DescribeStatus(result.dwExitCode) != nullptr)
        fprintf(stderr, "kavra-capture: %s %s\n", argv[iArg], DescribeDebugRun(result).c_str());
    if (result.dwFatal != 0)
        return result.dwExitCode != 0 ? static_cast<int>(result.dwExitCode) : 125;
    return static_cast<int>(result.dwExitCode);
}
