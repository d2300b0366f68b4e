// kavra-capture as a user runs it: every debugger text on standard output in call order,
// exceptions left to the program, the program's exit code, and clear failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

std::string g_dir;

// kavra-capture with the given arguments; its standard output and error together.
ProgramRun Capture(std::vector<std::string> args)
{
    args.insert(args.begin(), g_dir + "kavra-capture.exe");
    return RunProgram(args, Stream::Both);
}

std::string Child() { return g_dir + "capture_child.exe"; }

TEST(CaptureTest, PrintsEveryTextAndKeepsTheExitCode)
{
    ProgramRun c = Capture({Child(), "exit", "7"});
    EXPECT_EQ(c.nExit, 7);
    EXPECT_EQ(c.output, "first text\r\n41 42 handled by the program");

    c = Capture({"--frames", Child(), "exit", "0"});
    EXPECT_EQ(c.nExit, 0);
    EXPECT_EQ(c.output, "12:first text\r\n\n6:41 42 \n22:handled by the program\n");
}

TEST(CaptureTest, ReportsAProgramThatDies)
{
    ProgramRun c = Capture({Child(), "crash"});
    EXPECT_NE(c.nExit, 0);
    EXPECT_NE(c.output.find("handled by the program"), std::string::npos);
    EXPECT_NE(c.output.find("died of exception 0xc0000005"), std::string::npos) << c.output;
}

TEST(CaptureTest, ReportsAProgramThatCannotStart)
{
    ProgramRun c = Capture({g_dir + "no-such-program.exe"});
    EXPECT_EQ(c.nExit, 127);
    EXPECT_NE(c.output.find("cannot start"), std::string::npos) << c.output;

    c = Capture({});
    EXPECT_EQ(c.nExit, 2);
    EXPECT_NE(c.output.find("usage"), std::string::npos);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_dir = ProgramDir(argv[0]);
    return RUN_ALL_TESTS();
}
