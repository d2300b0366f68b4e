// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "run_program.h"

HelperCommand::HelperCommand(const std::vector<std::string>& argv)
{
#ifdef KAVRA_HELPER_EMULATOR
    // The emulator's words, '|'-separated: a cross-built helper cannot be started directly
    // where the system does not hand foreign programs to the emulator by itself.
    std::string emulator = KAVRA_HELPER_EMULATOR;
    for (size_t nStart = 0;;) {
        size_t nBar = emulator.find('|', nStart);
        m_words.push_back(emulator.substr(nStart, nBar - nStart));
        if (nBar == std::string::npos)
            break;
        nStart = nBar + 1;
    }
#endif
    m_words.insert(m_words.end(), argv.begin(), argv.end());
    for (std::string& w : m_words)
        m_apsz.push_back(&w[0]);
    m_apsz.push_back(nullptr);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, Stream stream, int nDeadlineSeconds)
{
    ProgramRun run;
    int fds[2];
    // Close-on-exec: a program started at the same time from another thread must not hold
    // this pipe open, or this read would wait for that program too.
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return run;
    HelperCommand command(argv);
    pid_t pid = fork();
    if (pid == 0) {
        if (stream != Stream::Stderr)
            dup2(fds[1], STDOUT_FILENO);
        if (stream != Stream::Stdout)
            dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        command.Exec();
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return run;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool bHung = false;
    char buf[65536];
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long msLeft =
            nDeadlineSeconds * 1000L - (now.tv_sec - start.tv_sec) * 1000L - (now.tv_nsec - start.tv_nsec) / 1000000L;
        pollfd pfd = {fds[0], POLLIN, 0};
        int nReady = msLeft > 0 ? poll(&pfd, 1, static_cast<int>(msLeft)) : 0;
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady == 0) {
            // Killing the program ends the read unless something it started holds the pipe.
            bHung = true;
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (bHung) {
        run.output += HungNote(argv[0], nDeadlineSeconds);
        run.nExit = kHungExit;
        return run;
    }
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string ProgramDir(const char* pszArgv0)
{
    std::string self = pszArgv0;
    size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "./" : self.substr(0, slash + 1);
}
