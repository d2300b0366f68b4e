#include "report/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavra::report {
namespace {

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
    }
}

std::string describe_signal(int sig) {
    const char* name = signal_name(sig);
    std::string text = name ? name : "signal " + std::to_string(sig);
    if (const char* what = strsignal(sig)) text += std::string(" (") + what + ")";
    return text;
}

bool read_all(int fd, std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& args) {
    ChildRun run;
    int err_pipe[2], exec_pipe[2];
    if (args.empty() || pipe(err_pipe) != 0) {
        run.ending = std::string("cannot start: ") + std::strerror(errno);
        return run;
    }
    // Closed by a successful exec; otherwise carries the exec's errno.
    if (pipe(exec_pipe) != 0 || fcntl(exec_pipe[1], F_SETFD, FD_CLOEXEC) != 0) {
        run.ending = std::string("cannot start: ") + std::strerror(errno);
        return run;
    }
    pid_t pid = fork();
    if (pid < 0) {
        run.ending = std::string("cannot start: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        close(err_pipe[1]);
        close(exec_pipe[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        int e = errno;
        ssize_t ignored = write(exec_pipe[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    close(err_pipe[1]);
    close(exec_pipe[1]);
    int exec_errno = 0;
    ssize_t got;
    do {
        got = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(exec_pipe[0]);
    read_all(err_pipe[0], run.report);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        run.ending = std::string("cannot start: ") + std::strerror(exec_errno);
    } else if (WIFSIGNALED(status)) {
        run.ending = "was killed by " + describe_signal(WTERMSIG(status));
        if (WCOREDUMP(status)) run.ending += ", core dumped";
    } else if (WIFEXITED(status)) {
        run.clean = WEXITSTATUS(status) == 0;
        run.ending = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        run.ending = "ended in an unknown way";
    }
    return run;
}

}  // namespace kavra::report
