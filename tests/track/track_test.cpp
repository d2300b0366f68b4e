// SPDX-License-Identifier: MIT
// The force-included header's case programs, each run as a host: the report must hold exactly
// the leaks the program made on purpose, at their lines, and the untracked build of the same
// program must report nothing and log the same results of every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/report_text.h"
#include "support/run_program.h"

namespace {

// The header lines of a report, without their line breaks, in address order.
std::vector<std::string> ReportHeaders(const std::string& output)
{
    std::vector<std::string> texts;
#ifdef _WIN32
    EXPECT_TRUE(ParseFrames(output, &texts)) << output;
#else
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        texts.push_back(line);
#endif
    std::vector<std::string> headers;
    for (std::string t : texts) {
        if (t.find(" Addr 0x") == std::string::npos)
            continue;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        headers.push_back(t);
    }
    std::sort(headers.begin(), headers.end());
    return headers;
}

std::vector<std::string> ExpectedHeaders(const std::string& path)
{
    std::vector<std::string> headers;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);)
        headers.push_back(line);
    std::sort(headers.begin(), headers.end());
    return headers;
}

struct Run {
    std::vector<std::string> actual;
    std::vector<std::string> expected;
    std::string log;
};

Run RunCase(const std::string& program)
{
    const std::string expected = g_programDir + program + ".expected";
    const std::string log = g_programDir + program + ".log";
    ProgramRun run = RunReportingHost(g_programDir, program, {expected, log});
    EXPECT_EQ(run.nExit, 0) << run.output;
    return {ReportHeaders(run.output), ExpectedHeaders(expected), ReadWholeFile(log)};
}

// A program, the floor of leaks it must expect (so that one that noted nothing cannot pass),
// and its untracked build if there is one.
struct Case {
    const char* program;
    size_t nMinLeaks;
    const char* untracked;
};

void CheckCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Run tracked = RunCase(c.program);
        EXPECT_GE(tracked.expected.size(), c.nMinLeaks);
        EXPECT_EQ(tracked.actual, tracked.expected);
        EXPECT_NE(tracked.log, "");
        if (c.untracked == nullptr)
            continue;
        Run untracked = RunCase(c.untracked);
        EXPECT_EQ(untracked.actual, std::vector<std::string>());
        EXPECT_EQ(untracked.expected, std::vector<std::string>());
        EXPECT_EQ(untracked.log, tracked.log);
    }
}

#ifdef _WIN32
// Plain, calloc, realloc, _strdup, the two aligned ones, the hook, the block a prebuilt free
// left recorded, and the one after the header included by hand.
const size_t kCLeaks = 9;
#else
// Plain, calloc, realloc, strdup, strndup, posix_memalign, the hook, and the one after the
// header included by hand.
const size_t kCLeaks = 8;
#endif

TEST(TrackHeaderTest, CCallsAreRecordedAtTheirLinesInEveryStandard)
{
    CheckCases({{"track_c89", kCLeaks, "track_c89_untracked"},
                {"track_c99", kCLeaks, nullptr},
#ifdef _WIN32
                {"track_c11", kCLeaks, nullptr},
                // And the tracked block that ucrtbase.dll's free refused.
                {"track_c17", kCLeaks + 1, "track_c17_untracked"}});
#else
                {"track_c11", kCLeaks + 1, nullptr},
                {"track_c17", kCLeaks + 1, "track_c17_untracked"}});
#endif
}

TEST(TrackHeaderTest, CxxCallsAreRecordedAtTheirLinesInEveryStandard)
{
    // From C++17 on also the three blocks of new at its line.
    CheckCases({{"track_cxx11", 4, nullptr},
                {"track_cxx14", 4, nullptr},
                {"track_cxx17", 7, "track_cxx17_untracked"},
                {"track_cxx20", 7, nullptr}});
}

// The sites "file(line)" of a report's headers.
std::vector<std::string> Sites(const std::vector<std::string>& headers)
{
    std::vector<std::string> sites;
    for (const std::string& h : headers)
        sites.push_back(h.substr(0, h.find(" Addr 0x")));
    std::sort(sites.begin(), sites.end());
    return sites;
}

// stb, unchanged: the blocks the program keeps are reported at the library's own lines that
// allocated them (the PNG, the decoded pixels, the array), a correct run reports nothing, and
// the untracked build writes the same output.
TEST(TrackProofTest, StbLeaksShowAtTheLibrarysOwnLines)
{
    std::vector<std::string> expected;
    std::istringstream in(KAVRA_STB_SITES);
    for (std::string site; std::getline(in, site, '|');)
        expected.push_back(site);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 3u);

    const std::string out = g_programDir + "stb_proof";
    ProgramRun leak = RunReportingHost(g_programDir, "stb_proof", {"leak", out + ".leak.txt"});
    EXPECT_EQ(leak.nExit, 0) << leak.output;
    EXPECT_EQ(Sites(ReportHeaders(leak.output)), expected);

    ProgramRun tracked = RunReportingHost(g_programDir, "stb_proof", {"correct", out + ".tracked.txt"});
    EXPECT_EQ(tracked.nExit, 0) << tracked.output;
    EXPECT_EQ(ReportHeaders(tracked.output), std::vector<std::string>());
    ProgramRun untracked = RunReportingHost(g_programDir, "stb_proof_untracked", {"correct", out + ".untracked.txt"});
    EXPECT_EQ(untracked.nExit, 0) << untracked.output;
    EXPECT_EQ(ReportHeaders(untracked.output), std::vector<std::string>());
    const std::string text = ReadWholeFile(out + ".tracked.txt");
    EXPECT_NE(text.find("decoded: 61x47, 3 channels, as written"), std::string::npos) << text;
    EXPECT_EQ(text, ReadWholeFile(out + ".untracked.txt"));
    EXPECT_EQ(text, ReadWholeFile(out + ".leak.txt"));
}

#ifdef KAVRA_GTEST_PROOF
// GoogleTest and its samples, unchanged, built tracked: the samples pass, nothing is reported,
// and standard output and error together are byte for byte the untracked build's.
TEST(TrackProofTest, GoogleTestSamplesPassTrackedAndPrintTheSame)
{
    ProgramRun tracked = RunProgram({g_programDir + "gtest_samples", "--gtest_print_time=0"}, Stream::Both);
    EXPECT_EQ(tracked.nExit, 0) << tracked.output;
    EXPECT_NE(tracked.output.find("[  PASSED  ] 48 tests."), std::string::npos) << tracked.output;
    ProgramRun untracked = RunProgram({g_programDir + "gtest_samples_untracked", "--gtest_print_time=0"}, Stream::Both);
    EXPECT_EQ(untracked.nExit, 0) << untracked.output;
    EXPECT_EQ(tracked.output, untracked.output);
}
#endif

} // namespace
