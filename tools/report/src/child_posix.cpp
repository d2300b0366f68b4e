// SPDX-License-Identifier: MIT
#include "report/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KAVRA::REPORT {
namespace {

const char* SignalName(int nSig)
{
    switch (nSig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGKILL:
        return "SIGKILL";
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGHUP:
        return "SIGHUP";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGALRM:
        return "SIGALRM";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGXCPU:
        return "SIGXCPU";
    case SIGXFSZ:
        return "SIGXFSZ";
    case SIGSYS:
        return "SIGSYS";
    default:
        return nullptr;
    }
}

std::string DescribeSignal(int nSig)
{
    const char* pszName = SignalName(nSig);
    std::string strText = pszName ? pszName : "signal " + std::to_string(nSig);
    if (const char* pszWhat = strsignal(nSig))
        strText += std::string(" (") + pszWhat + ")";
    return strText;
}

bool ReadAll(int nFd, std::string& strOut)
{
    char szBuffer[1 << 16];
    for (;;) {
        ssize_t n = read(nFd, szBuffer, sizeof szBuffer);
        if (n > 0) {
            strOut.append(szBuffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

ChildRun RunChild(const std::vector<std::string>& astrArgs, const ChildOptions&)
{
    ChildRun run;
    run.aProcesses.emplace_back();
    ChildProcess& process = run.aProcesses.back();
    process.strName = astrArgs.empty() ? std::string() : astrArgs[0];
    process.astrTexts.emplace_back();
    int anErrPipe[2], anExecPipe[2];
    if (astrArgs.empty() || pipe(anErrPipe) != 0) {
        run.strEnding = std::string("cannot start: ") + std::strerror(errno);
        return run;
    }
    // Closed by a successful exec; otherwise carries the exec's errno.
    if (pipe(anExecPipe) != 0 || fcntl(anExecPipe[1], F_SETFD, FD_CLOEXEC) != 0) {
        run.strEnding = std::string("cannot start: ") + std::strerror(errno);
        return run;
    }
    pid_t nPid = fork();
    if (nPid < 0) {
        run.strEnding = std::string("cannot start: ") + std::strerror(errno);
        return run;
    }
    if (nPid == 0) {
        dup2(anErrPipe[1], STDERR_FILENO);
        close(anErrPipe[0]);
        close(anErrPipe[1]);
        close(anExecPipe[0]);
        std::vector<char*> argv;
        for (const std::string& a : astrArgs)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        int e = errno;
        ssize_t nIgnored = write(anExecPipe[1], &e, sizeof e);
        (void)nIgnored;
        _exit(127);
    }
    close(anErrPipe[1]);
    close(anExecPipe[1]);
    int nExecErrno = 0;
    ssize_t nGot;
    do {
        nGot = read(anExecPipe[0], &nExecErrno, sizeof nExecErrno);
    } while (nGot < 0 && errno == EINTR);
    close(anExecPipe[0]);
    ReadAll(anErrPipe[0], process.astrTexts[0]);
    close(anErrPipe[0]);
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (nGot == static_cast<ssize_t>(sizeof nExecErrno)) {
        run.strEnding = std::string("cannot start: ") + std::strerror(nExecErrno);
    } else if (WIFSIGNALED(nStatus)) {
        run.strEnding = "was killed by " + DescribeSignal(WTERMSIG(nStatus));
        if (WCOREDUMP(nStatus))
            run.strEnding += ", core dumped";
    } else if (WIFEXITED(nStatus)) {
        run.bClean = WEXITSTATUS(nStatus) == 0;
        run.strEnding = "exited with status " + std::to_string(WEXITSTATUS(nStatus));
    } else {
        run.strEnding = "ended in an unknown way";
    }
    process.bClean = run.bClean;
    process.strEnding = run.strEnding;
    return run;
}

} // namespace KAVRA::REPORT
