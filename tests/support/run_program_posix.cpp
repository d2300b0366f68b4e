// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

ProgramRun RunProgram(const std::vector<std::string>& argv, Stream stream)
{
    ProgramRun run;
    int fds[2];
    // Close-on-exec: a program started at the same time from another thread must not hold
    // this pipe open, or this read would wait for that program too.
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        if (stream != Stream::Stderr)
            dup2(fds[1], STDOUT_FILENO);
        if (stream != Stream::Stdout)
            dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        run.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string ProgramDir(const char* pszArgv0)
{
    std::string self = pszArgv0;
    size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "./" : self.substr(0, slash + 1);
}
