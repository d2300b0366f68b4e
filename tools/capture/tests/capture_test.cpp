// SPDX-License-Identifier: MIT
// kavra-capture as a user runs it: every debugger text on standard output in call order,
// exceptions left to the program, the program's exit code, options before the program, frames
// alone on standard output, and failures in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

ProgramRun Capture(std::vector<std::string> args, Stream stream = Stream::Both)
{
    args.insert(args.begin(), g_programDir + "kavra-capture.exe");
    return RunProgram(args, stream);
}

std::string Child() { return g_programDir + "capture_child.exe"; }

const char kFrames[] = "12:first text\r\n\n6:41 42 \n22:handled by the program\n";

TEST(CaptureTest, PrintsEveryTextAndKeepsTheExitCode)
{
    ProgramRun c = Capture({Child(), "exit", "7"});
    EXPECT_EQ(c.nExit, 7);
    EXPECT_EQ(c.output, "first text\r\nthe program's own output\n41 42 handled by the program");

    c = Capture({"--frames", Child(), "exit", "0"});
    EXPECT_EQ(c.nExit, 0);
    EXPECT_EQ(c.output, "12:first text\r\n\nthe program's own output\n6:41 42 \n22:handled by the program\n");
}

// A reader of --frames must be able to split standard output whatever the program prints.
TEST(CaptureTest, FramesAloneOnStandardOutput)
{
    ProgramRun c = Capture({"--frames", Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(c.output, kFrames);
    c = Capture({"--frames", Child(), "exit", "0"}, Stream::Stderr);
    EXPECT_EQ(c.output, "the program's own output\n");
    c = Capture({Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(c.output, "first text\r\nthe program's own output\n41 42 handled by the program");
}

TEST(CaptureTest, OptionsComeFirstAndDoubleDashEndsThem)
{
    const struct {
        std::vector<std::string> args;
        int nExit;
        std::string expected; // found in the output
        Stream stream;
    } cases[] = {
        {{"--help"}, 0, "usage: kavra-capture [--frames] [--] PROGRAM", Stream::Stdout},
        {{"-h"}, 0, "--frames", Stream::Stdout},
        {{"--version"}, 0, "kavra-capture " KAVRA_TOOL_VERSION "\n", Stream::Stdout},
        {{"--bogus", Child(), "exit", "0"}, 2, "kavra-capture: unknown option '--bogus'", Stream::Stderr},
        {{}, 2, "usage:", Stream::Stderr},
        {{"--frames"}, 2, "no program given", Stream::Stderr},
        {{"--", "-h"}, 127, "kavra-capture: -h cannot start: ", Stream::Stderr},
        {{"--", Child(), "exit", "3"}, 3, "41 42 ", Stream::Stdout},
        {{"--frames", "--", Child(), "exit", "0"}, 0, kFrames, Stream::Stdout},
        {{Child(), "exit", "5", "--frames"}, 5, "first text\r\nthe", Stream::Both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        ProgramRun r = Capture(c.args, c.stream);
        EXPECT_EQ(r.nExit, c.nExit);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    }
    EXPECT_NE(Capture({"--bogus", Child()}, Stream::Stderr).output.find("usage: kavra-capture"), std::string::npos);
    // Help goes to standard output alone.
    EXPECT_EQ(Capture({"--help"}, Stream::Stderr).output, "");
    EXPECT_EQ(Capture({"--version"}, Stream::Stdout).output, "kavra-capture " KAVRA_TOOL_VERSION "\n");
}

TEST(CaptureTest, ReportsAProgramThatDies)
{
    ProgramRun c = Capture({Child(), "crash"});
    EXPECT_NE(c.nExit, 0);
    EXPECT_NE(c.output.find("handled by the program"), std::string::npos);
    EXPECT_NE(c.output.find("died of exception 0xc0000005 (access violation)"), std::string::npos) << c.output;
}

TEST(CaptureTest, ReportsAProgramThatCannotStart)
{
    ProgramRun c = Capture({g_programDir + "no-such-program.exe"});
    EXPECT_EQ(c.nExit, 127);
    EXPECT_NE(c.output.find("cannot start: no such file (error 2)"), std::string::npos) << c.output;

    // Its DLL is built elsewhere on purpose; the loader ends it before main.
    c = Capture({g_programDir + "capture_child_needs_dll.exe", "exit", "0"});
    EXPECT_EQ(static_cast<unsigned>(c.nExit), 0xC0000135u);
    EXPECT_NE(c.output.find("could not start: a DLL it needs was not found (0xc0000135)"), std::string::npos)
        << c.output;
}

} // namespace
