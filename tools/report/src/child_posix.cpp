// SPDX-License-Identifier: MIT
#include "report/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// The handlers' only link to the run: they note the signal and wake the loop.
int g_nWakeFd = -1;
volatile sig_atomic_t g_nSignals = 0;
volatile sig_atomic_t g_nLastSignal = 0;

void OnSignal(int nSig)
{
    int nErrno = errno;
    if (nSig != SIGCHLD) {
        g_nLastSignal = nSig;
        g_nSignals = g_nSignals + 1;
    }
    char c = 0;
    ssize_t nIgnored = write(g_nWakeFd, &c, 1);
    (void)nIgnored;
    errno = nErrno;
}

// While a program runs, SIGINT and SIGTERM are passed on to it instead of ending the tool, and
// SIGCHLD wakes the loop; the dispositions before are restored on every way out.
class CSignalScope {
public:
    explicit CSignalScope(int nWakeFd)
    {
        g_nWakeFd = nWakeFd;
        g_nSignals = 0;
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a blocked call returns, and the loop looks at what arrived.
        for (std::size_t i = 0; i < kcSignals; ++i)
            sigaction(kanSignals[i], &sa, &m_aBefore[i]);
    }
    ~CSignalScope()
    {
        for (std::size_t i = 0; i < kcSignals; ++i)
            sigaction(kanSignals[i], &m_aBefore[i], nullptr);
        g_nWakeFd = -1;
    }
    CSignalScope(const CSignalScope&) = delete;
    CSignalScope& operator=(const CSignalScope&) = delete;

private:
    static constexpr std::size_t kcSignals = 3;
    static constexpr int kanSignals[kcSignals] = {SIGINT, SIGTERM, SIGCHLD};
    struct sigaction m_aBefore[kcSignals];
};

std::int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads what the pipe holds now; returns false once it reached its end.
bool ReadAvailable(int nFd, std::string& strOut)
{
    char szBuffer[1 << 16];
    for (;;) {
        ssize_t n = read(nFd, szBuffer, sizeof szBuffer);
        if (n > 0)
            strOut.append(szBuffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return false;
        else if (errno != EINTR)
            return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void CloseFd(int& nFd)
{
    if (nFd >= 0)
        close(nFd);
    nFd = -1;
}

struct Waited {
    int nStatus = 0;
    bool bTimedOut = false;
    int nInterrupt = 0; // the signal passed on to the program, or 0
};

// Collects the program's standard error until the program itself has ended, then what the
// pipe still holds: a descendant that keeps the pipe open does not hold the run up. Signals
// to the tool are passed on to the program; a second one, or the timeout, kills it.
Waited Collect(pid_t nPid, int nErrFd, int nWakeFd, const ChildOptions& options, std::string& strOut)
{
    Waited w;
    std::int64_t nDeadline = options.nTimeoutMs ? NowMs() + options.nTimeoutMs : 0;
    int nSignalsSeen = 0;
    bool bKilled = false;
    fcntl(nErrFd, F_SETFL, fcntl(nErrFd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        pid_t nDone = waitpid(nPid, &w.nStatus, WNOHANG);
        if (nDone == nPid) {
            if (nErrFd >= 0)
                ReadAvailable(nErrFd, strOut);
            return w;
        }
        if (g_nSignals != nSignalsSeen) {
            nSignalsSeen = g_nSignals;
            w.nInterrupt = g_nLastSignal;
            kill(nPid, nSignalsSeen > 1 ? SIGKILL : w.nInterrupt);
        }
        int nWaitMs = -1;
        if (nDeadline && !bKilled) {
            std::int64_t nLeft = nDeadline - NowMs();
            if (nLeft <= 0) {
                w.bTimedOut = bKilled = true;
                kill(nPid, SIGKILL);
            } else {
                nWaitMs = static_cast<int>(std::min<std::int64_t>(nLeft, 1 << 30));
            }
        }
        struct pollfd aFds[2] = {{nWakeFd, POLLIN, 0}, {nErrFd, POLLIN, 0}};
        if (poll(aFds, nErrFd >= 0 ? 2 : 1, nWaitMs) < 0 && errno != EINTR)
            nErrFd = -1;
        char szDrain[64];
        while (read(nWakeFd, szDrain, sizeof szDrain) > 0) {
        }
        if (nErrFd >= 0 && (aFds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadAvailable(nErrFd, strOut))
            nErrFd = -1;
    }
}

std::string Describe(const Waited& w)
{
    if (w.bTimedOut)
        return "did not end within the timeout and was killed";
    int nStatus = w.nStatus;
    if (WIFSIGNALED(nStatus)) {
        std::string strText = "was killed by " + DescribeSignal(WTERMSIG(nStatus));
        if (WCOREDUMP(nStatus))
            strText += ", core dumped";
        return strText;
    }
    if (WIFEXITED(nStatus))
        return "exited with status " + std::to_string(WEXITSTATUS(nStatus));
    return "ended in an unknown way";
}

} // namespace

ChildRun RunChild(const std::vector<std::string>& astrArgs, const ChildOptions& options)
{
    ChildRun run;
    ChildProcess& process = run.aProcesses.emplace_back();
    process.strName = astrArgs.empty() ? std::string() : astrArgs[0];
    std::string& strReport = process.astrTexts.emplace_back();
    auto cannotStart = [&](int nErrno) {
        process.strEnding = std::string("cannot start: ") + std::strerror(nErrno);
        run.strEnding = process.strEnding;
        return run;
    };
    int anErrPipe[2] = {-1, -1}, anExecPipe[2] = {-1, -1}, anWake[2] = {-1, -1};
    // Close-on-exec throughout, so that no descendant holds a copy of the tool's ends.
    if (astrArgs.empty() || pipe2(anErrPipe, O_CLOEXEC) != 0)
        return cannotStart(errno);
    // Closed by a successful exec; otherwise carries the exec's errno.
    if (pipe2(anExecPipe, O_CLOEXEC) != 0 || pipe2(anWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int nErrno = errno;
        for (int* pn : {anErrPipe, anExecPipe, anWake}) {
            CloseFd(pn[0]);
            CloseFd(pn[1]);
        }
        return cannotStart(nErrno);
    }
    CSignalScope signals(anWake[1]);
    pid_t nPid = fork();
    if (nPid < 0) {
        int nErrno = errno;
        for (int* pn : {anErrPipe, anExecPipe, anWake}) {
            CloseFd(pn[0]);
            CloseFd(pn[1]);
        }
        return cannotStart(nErrno);
    }
    if (nPid == 0) {
        // The program gets the dispositions the tool was started with.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        dup2(anErrPipe[1], STDERR_FILENO);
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
    CloseFd(anErrPipe[1]);
    CloseFd(anExecPipe[1]);
    int nExecErrno = 0;
    ssize_t nGot;
    do {
        nGot = read(anExecPipe[0], &nExecErrno, sizeof nExecErrno);
    } while (nGot < 0 && errno == EINTR);
    CloseFd(anExecPipe[0]);
    Waited w = Collect(nPid, anErrPipe[0], anWake[0], options, strReport);
    CloseFd(anErrPipe[0]);
    CloseFd(anWake[0]);
    CloseFd(anWake[1]);
    run.bTimedOut = w.bTimedOut;
    run.bInterrupted = w.nInterrupt != 0;
    process.bEnded = !w.bTimedOut && !run.bInterrupted;
    if (nGot == static_cast<ssize_t>(sizeof nExecErrno))
        return cannotStart(nExecErrno);
    process.strEnding = Describe(w);
    process.bClean = !w.bTimedOut && WIFEXITED(w.nStatus) && WEXITSTATUS(w.nStatus) == 0;
    run.bClean = process.bClean && !run.bInterrupted;
    run.strEnding = run.bInterrupted ? "interrupted by " + DescribeSignal(w.nInterrupt) : process.strEnding;
    return run;
}

} // namespace KAVRA::REPORT
