// End to end: a host leaks, the library unloads, and the report that really reaches the
// debugger output (through kavra-capture on Windows) or standard error (on POSIX) must be
// exactly the one the host expects, call by call where the calls can be told apart.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string g_dir; // where the test programs are

struct HostRun {
    int nExit = -1;
    std::string output; // the captured debugger output, framed on Windows
};

#ifdef _WIN32
const char* const kExe = ".exe";

HostRun RunHost(const std::string& host, const std::vector<std::string>& args)
{
    HostRun run;
    std::string cmd = "\"" + g_dir + "kavra-capture.exe\" --frames \"" + g_dir + host + kExe + "\"";
    for (const std::string& a : args)
        cmd += " \"" + a + "\"";
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        return run;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');
    BOOL bStarted = CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return run;
    }
    char buf[65536];
    DWORD cb = 0;
    while (ReadFile(hRead, buf, sizeof(buf), &cb, nullptr) && cb > 0)
        run.output.append(buf, cb);
    CloseHandle(hRead);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD dwExit = 0;
    GetExitCodeProcess(pi.hProcess, &dwExit);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    run.nExit = static_cast<int>(dwExit);
    return run;
}
#else
const char* const kExe = "";

HostRun RunHost(const std::string& host, const std::vector<std::string>& args)
{
    HostRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::string path = g_dir + host;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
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
#endif

// "<length>:<bytes>\n" frames, as kavra-capture --frames and the host write them.
bool ParseFrames(const std::string& text, std::vector<std::string>* pFrames)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t colon = text.find(':', i);
        if (colon == std::string::npos)
            return false;
        size_t cb = std::stoul(text.substr(i, colon - i));
        if (colon + 1 + cb + 1 > text.size() || text[colon + 1 + cb] != '\n')
            return false;
        pFrames->push_back(text.substr(colon + 1, cb));
        i = colon + 1 + cb + 1;
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

[[maybe_unused]] std::string Joined(const std::vector<std::string>& frames)
{
    std::string s;
    for (const std::string& f : frames)
        s += f;
    return s;
}

// Where two long texts first differ, with a little context; gtest's own diff of megabytes
// of report would not finish.
[[maybe_unused]] std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return "";
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    size_t from = i < 120 ? 0 : i - 120;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(actual.size()) + " (expected " +
           std::to_string(expected.size()) + ")\n  actual:   ..." + actual.substr(from, 240) + "\n  expected: ..." +
           expected.substr(from, 240);
}

struct Case {
    const char* host;
    const char* scenario;
    const char* ending;
    size_t nMinFrames; // a floor, so an empty expectation cannot pass by accident
};

void RunCase(const Case& c)
{
    std::string expectedPath = std::string("e2e_") + c.host + "_" + c.scenario + "_" + c.ending + ".expected";
    HostRun run = RunHost(c.host, {c.scenario, expectedPath, c.ending});
    ASSERT_EQ(run.nExit, 0) << run.output;
    std::vector<std::string> expected;
    ASSERT_TRUE(ParseFrames(ReadFile(expectedPath), &expected));
    ASSERT_GE(expected.size(), c.nMinFrames);
#ifdef _WIN32
    std::vector<std::string> actual;
    ASSERT_TRUE(ParseFrames(run.output, &actual)) << run.output;
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "call " << i;
    ASSERT_EQ(actual.size(), expected.size());
#else
    // Standard error keeps the bytes and their order; the pipe merges the call boundaries.
    std::string diff = FirstDifference(run.output, Joined(expected));
    ASSERT_TRUE(diff.empty()) << diff;
#endif
}

TEST(EndToEndTest, ReportOfEveryFamily)
{
    // 9 records; the aligned one of 100 bytes alone has 1 + 17 * 2 calls.
    const Case kCases[] = {
        {"e2e_host", "families", "unload", 60},
        {"e2e_host", "families", "exit", 60},
        {"e2e_host_linked", "families", "exit", 60},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.ending);
        RunCase(c);
    }
}

TEST(EndToEndTest, CallerErrorKeepsTheFirstRecord)
{
#ifdef KAVRA_ADDRESS_SANITIZER
    GTEST_SKIP() << "the checked heap holds freed blocks back, so the address never comes round again";
#endif
    RunCase({"e2e_host", "caller-error", "unload", 7});
}

TEST(EndToEndTest, NothingLeakedPrintsNothing)
{
    for (const char* host : {"e2e_host", "e2e_host_linked"}) {
        SCOPED_TRACE(host);
        std::string expectedPath = std::string("e2e_") + host + "_empty.expected";
        HostRun run = RunHost(host, {"empty", expectedPath, "unload"});
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(ReadFile(expectedPath), "");
    }
}

// A lost record shows only when it happens late in a run, so several runs.
TEST(EndToEndTest, StressLosesNoRecord)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RunCase({"e2e_host_linked", "stress", "unload", 20});
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string self = argv[0];
    size_t slash = self.find_last_of("/\\");
    g_dir = slash == std::string::npos ? "" : self.substr(0, slash + 1);
#ifdef _WIN32
    if (g_dir.empty()) {
        char sz[MAX_PATH];
        GetModuleFileNameA(nullptr, sz, MAX_PATH);
        self = sz;
        g_dir = self.substr(0, self.find_last_of("/\\") + 1);
    }
#endif
    (void)kExe;
    return RUN_ALL_TESTS();
}
