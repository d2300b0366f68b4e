// kavra-capture as a user runs it: every debugger text on standard output in call order,
// exceptions left to the program, the program's exit code, and clear failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string g_dir;

struct Captured {
    DWORD dwExit = 0xFFFFFFFF;
    std::string out;
};

Captured Capture(const std::string& args)
{
    Captured c;
    std::string cmd = "\"" + g_dir + "kavra-capture.exe\" " + args;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    CreatePipe(&hRead, &hWrite, &sa, 0);
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::vector<char> buf(cmd.begin(), cmd.end());
    buf.push_back('\0');
    BOOL bOk = CreateProcessA(nullptr, buf.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(hWrite);
    if (!bOk) {
        CloseHandle(hRead);
        return c;
    }
    char ab[4096];
    DWORD cb = 0;
    while (ReadFile(hRead, ab, sizeof(ab), &cb, nullptr) && cb > 0)
        c.out.append(ab, cb);
    CloseHandle(hRead);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &c.dwExit);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return c;
}

std::string Child() { return "\"" + g_dir + "capture_child.exe\""; }

TEST(CaptureTest, PrintsEveryTextAndKeepsTheExitCode)
{
    Captured c = Capture(Child() + " exit 7");
    EXPECT_EQ(c.dwExit, 7u);
    EXPECT_EQ(c.out, "first text\r\n41 42 handled by the program");

    c = Capture("--frames " + Child() + " exit 0");
    EXPECT_EQ(c.dwExit, 0u);
    EXPECT_EQ(c.out, "12:first text\r\n\n6:41 42 \n22:handled by the program\n");
}

TEST(CaptureTest, ReportsAProgramThatDies)
{
    Captured c = Capture(Child() + " crash");
    EXPECT_NE(c.dwExit, 0u);
    EXPECT_NE(c.out.find("handled by the program"), std::string::npos);
    EXPECT_NE(c.out.find("died of exception 0xc0000005"), std::string::npos) << c.out;
}

TEST(CaptureTest, ReportsAProgramThatCannotStart)
{
    Captured c = Capture("\"" + g_dir + "no-such-program.exe\"");
    EXPECT_EQ(c.dwExit, 127u);
    EXPECT_NE(c.out.find("cannot start"), std::string::npos) << c.out;

    c = Capture("");
    EXPECT_EQ(c.dwExit, 2u);
    EXPECT_NE(c.out.find("usage"), std::string::npos);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    char sz[MAX_PATH];
    GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string self = sz;
    g_dir = self.substr(0, self.find_last_of("/\\") + 1);
    return RUN_ALL_TESTS();
}
