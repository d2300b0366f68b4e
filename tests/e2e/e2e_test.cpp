// SPDX-License-Identifier: MIT
// End to end: a host leaks, the library unloads, and the report that really reaches the
// debugger output (through kavra-capture on Windows) or standard error (on POSIX) must be
// exactly the one the host expects, call by call where the calls can be told apart.
#include <gtest/gtest.h>
#include <stdio.h>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/report_text.h"
#include "support/run_program.h"

namespace {

// Where a host writes the report it expects: beside the test programs in the build tree,
// named by this process so that two runs at once (the sanitizer build runs one test in two
// entries) never share a file. Removed when the case passes; kept to look at when it fails.
std::string ExpectedPath(const std::string& name)
{
    return g_programDir + "e2e_" + std::to_string(getpid()) + "_" + name + ".expected";
}

struct Case {
    const char* host;
    const char* scenario;
    const char* ending;
    size_t nMinFrames; // a floor, so an empty expectation cannot pass by accident
};

// One run of a host, checked afterwards on the test's own thread.
struct Outcome {
    ProgramRun run;
    std::string expectedPath;
};

Outcome StartCase(const Case& c, const std::string& tag = "")
{
    Outcome o;
    o.expectedPath = ExpectedPath(std::string(c.host) + "_" + c.scenario + "_" + c.ending + tag);
    o.run = RunReportingHost(g_programDir, c.host, {c.scenario, o.expectedPath, c.ending});
    return o;
}

void CheckCase(const Case& c, const Outcome& o)
{
    const ProgramRun& run = o.run;
    const std::string& expectedPath = o.expectedPath;
    ASSERT_EQ(run.nExit, 0) << run.output;
    std::vector<std::string> expected;
    ASSERT_TRUE(ParseFrames(ReadWholeFile(expectedPath), &expected));
    ASSERT_GE(expected.size(), c.nMinFrames);
#ifdef _WIN32
    std::vector<std::string> actual;
    ASSERT_TRUE(ParseFrames(run.output, &actual)) << run.output;
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "call " << i;
    ASSERT_EQ(actual.size(), expected.size());
#else
    // Standard error keeps the bytes and their order; the pipe merges the call boundaries.
    std::string diff = FirstDifference(run.output, JoinFrames(expected));
    ASSERT_TRUE(diff.empty()) << diff;
#endif
    remove(expectedPath.c_str());
}

void RunCase(const Case& c) { CheckCase(c, StartCase(c)); }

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
        std::string expectedPath = ExpectedPath(std::string(host) + "_empty");
        ProgramRun run = RunReportingHost(g_programDir, host, {"empty", expectedPath, "unload"});
        ASSERT_EQ(run.nExit, 0);
        EXPECT_EQ(run.output, "");
        std::ifstream written(expectedPath, std::ios::binary);
        ASSERT_TRUE(written.is_open()) << "the host wrote no expectation to " << expectedPath;
        EXPECT_EQ(ReadWholeFile(expectedPath), "");
        written.close();
        remove(expectedPath.c_str());
    }
}

// The header's macros record their call sites, and with KAVRA_NO_TRACKING record nothing.
TEST(EndToEndTest, MacrosTrackUnlessSwitchedOff)
{
    ProgramRun tracked = RunReportingHost(g_programDir, "macro_host", {});
    EXPECT_EQ(tracked.nExit, 0) << tracked.output;
    size_t nSites = 0;
    for (size_t i = tracked.output.find("macro_host.c"); i != std::string::npos;
         i = tracked.output.find("macro_host.c", i + 1))
        ++nSites;
    EXPECT_EQ(nSites, 4u) << tracked.output;

    ProgramRun untracked = RunReportingHost(g_programDir, "macro_host_untracked", {});
    EXPECT_EQ(untracked.nExit, 0) << untracked.output;
    EXPECT_EQ(untracked.output, "");
}

// A lost record shows only when it happens late in a run, so several runs. They go at once:
// under Wine a run spends most of its time waiting for each debugger-output call to travel.
TEST(EndToEndTest, StressLosesNoRecord)
{
    const Case c = {"e2e_host_linked", "stress", "unload", 20};
    const int kRounds = 3;
    std::vector<Outcome> outcomes(kRounds);
    std::vector<std::thread> runs;
    for (int round = 0; round < kRounds; ++round)
        runs.emplace_back([&, round] { outcomes[round] = StartCase(c, "_" + std::to_string(round)); });
    for (std::thread& t : runs)
        t.join();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CheckCase(c, outcomes[round]);
    }
}

// A host that never ends must fail its test with its name, not stall the whole run; under a
// debugger on Windows, the host must end with kavra-capture or the read never would.
TEST(EndToEndTest, AHungHostIsKilledAndNamed)
{
    ProgramRun run = RunReportingHost(g_programDir, "capture_child", {"hang"}, 3);
    EXPECT_EQ(run.nExit, kHungExit);
#ifdef _WIN32
    const std::string program = g_programDir + "kavra-capture.exe";
    const std::string sent = "12:first text\r\n\n";
#else
    const std::string program = g_programDir + "capture_child";
    const std::string sent = "first text\r\n";
#endif
    EXPECT_EQ(run.output, sent + HungNote(program, 3));
}

} // namespace
