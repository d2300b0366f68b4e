// SPDX-License-Identifier: MIT
// The process's edges: a report that stays whole while other threads are inside tracked
// calls at exit, tracked calls that arrive after the report, fork in a threaded host, and a
// standard error that nobody reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/report_text.h"
#include "support/run_program.h"

namespace {

// The host's report, as one text: the frames joined on Windows, standard error on POSIX.
ProgramRun RunHost(const std::vector<std::string>& args, std::string* pReport)
{
    ProgramRun run = RunReportingHost(g_programDir, "edges_host", args);
#ifdef _WIN32
    std::vector<std::string> frames;
    if (!ParseFrames(run.output, &frames))
        ADD_FAILURE() << "not framed: " << run.output.substr(0, 400);
    *pReport = JoinFrames(frames);
#else
    *pReport = run.output;
#endif
    return run;
}

std::string Sites(const std::vector<ReportRecord>& records)
{
    std::string s;
    for (const ReportRecord& r : records)
        s += r.site + " ";
    return s.substr(0, 600);
}

// Every record of the expected frames file is in the report, exactly.
void ExpectContains(const std::vector<ReportRecord>& actual, const std::string& expectedPath)
{
    std::vector<std::string> frames;
    ASSERT_TRUE(ParseFrames(ReadWholeFile(expectedPath), &frames)) << expectedPath;
    std::vector<ReportRecord> expected;
    std::string why;
    ASSERT_TRUE(SplitReport(JoinFrames(frames), {}, &expected, &why)) << why;
    ASSERT_FALSE(expected.empty());
    for (const ReportRecord& e : expected) {
        bool bFound =
            std::any_of(actual.begin(), actual.end(), [&](const ReportRecord& a) { return a.text == e.text; });
        EXPECT_TRUE(bFound) << "missing or changed: " << e.text.substr(0, 200) << "\nreport has: " << Sites(actual);
    }
}

[[maybe_unused]] void ExpectDescending(const std::vector<ReportRecord>& records)
{
    for (size_t i = 1; i < records.size(); ++i)
        ASSERT_GT(records[i - 1].addr, records[i].addr) << "record " << i << " out of order";
}

const std::vector<std::string> kNotes = {"kavra: "};

// The old teardown walked and freed the tree while the other threads changed it: most runs
// crashed, or lost records. Each run must give a whole report with every block leaked before
// the threads started.
TEST(EdgesTest, ReportAtExitWhileThreadsRun)
{
#ifdef _WIN32
    const int kRuns = 6;
#else
    const int kRuns = 25;
#endif
    for (const char* ending : {"threads-exit", "threads-return"}) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(ending) + " run " + std::to_string(run));
            std::string expectedPath = g_programDir + "edges_" + ending + ".expected";
            std::string report;
            ProgramRun r = RunHost({ending, expectedPath}, &report);
            ASSERT_EQ(r.nExit, 0) << r.output.substr(0, 2000);
            std::vector<ReportRecord> records;
            std::string why;
            ASSERT_TRUE(SplitReport(report, kNotes, &records, &why)) << why;
            ExpectContains(records, expectedPath);
#ifndef _WIN32
            // The other threads still run here, and the report waits for the lock: the
            // tree is whole, so its order is exact.
            ExpectDescending(records);
#endif
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Another module's teardown makes tracked calls after the report: no crash, no hang, and
// nothing more is written.
TEST(EdgesTest, LateCallsAfterTheReportDoNoHarm)
{
    std::string expectedPath = g_programDir + "edges_late-calls.expected";
    std::string report;
    ProgramRun r = RunHost({"late-calls", expectedPath}, &report);
    ASSERT_EQ(r.nExit, 0) << r.output.substr(0, 2000);
    std::vector<std::string> frames;
    ASSERT_TRUE(ParseFrames(ReadWholeFile(expectedPath), &frames));
    EXPECT_EQ(report, JoinFrames(frames) + "late calls done\n");
}

#ifndef _WIN32

// Sections of a forking host's standard error, each after its marker line.
std::vector<std::pair<std::string, std::string>> Sections(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> sections;
    size_t i = 0;
    while (i < text.size()) {
        size_t eol = text.find('\n', i);
        std::string marker = text.substr(i, eol - i);
        size_t next = text.size();
        for (const char* m : {"\nchild ", "\nparent report:"}) {
            size_t at = text.find(m, eol);
            if (at != std::string::npos)
                next = std::min(next, at + 1);
        }
        sections.emplace_back(marker, text.substr(eol + 1, next - eol - 1));
        i = next;
    }
    return sections;
}

void CheckForkRun(const char* scenario, size_t nChildren)
{
    std::string expectedPath = g_programDir + "edges_" + scenario + ".expected";
    std::string report;
    ProgramRun r = RunHost({scenario, expectedPath}, &report);
    if (r.nExit == 77)
        GTEST_SKIP() << "the host cannot hold a thread inside the heap under this build";
    ASSERT_EQ(r.nExit, 0) << r.output.substr(0, 2000);
    auto sections = Sections(report);
    ASSERT_EQ(sections.size(), nChildren + 1) << report.substr(0, 400);
    for (size_t c = 0; c < sections.size(); ++c) {
        const auto& s = sections[c];
        SCOPED_TRACE(s.first);
        std::vector<ReportRecord> records;
        std::string why;
        ASSERT_TRUE(SplitReport(s.second, {}, &records, &why)) << why;
        ExpectDescending(records);
        ExpectContains(records, expectedPath);
        if (c < nChildren) {
            ASSERT_EQ(s.first, "child " + std::to_string(c) + " report:");
            ExpectContains(records, expectedPath + ".child" + std::to_string(c));
            EXPECT_EQ(s.second.find("child-freed.cpp"), std::string::npos);
        } else {
            ASSERT_EQ(s.first, "parent report:");
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

// A child forked while other threads are inside tracked calls used to inherit the lock held
// by a thread it does not have, and hang on its first tracked call, or walk a half-changed
// tree in its report.
TEST(EdgesTest, ForkWhileThreadsChurn) { CheckForkRun("fork", 40); }

TEST(EdgesTest, ForkWhileAThreadIsInsideATrackedResize) { CheckForkRun("fork-parked", 1); }

// The host with its standard error on a pipe whose reader has gone, its standard output
// captured. Returns the exit status (128 + signal when a signal ended it).
int RunWithDeadStderr(const char* scenario, std::string* pStdout)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return -1;
    close(err[0]); // nobody will read the report
    std::string host = g_programDir + "edges_host";
    std::string expectedPath = g_programDir + "edges_" + scenario + ".expected";
    HelperCommand command({host, scenario, expectedPath});
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[1]);
        signal(SIGPIPE, SIG_DFL);
        command.Exec();
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0)
        pStdout->append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first write of the report used to raise SIGPIPE and end the host with 141, its
// buffered standard output lost.
TEST(EdgesTest, ClosedPipeOnStandardErrorCostsTheHostNothing)
{
    std::string out;
    EXPECT_EQ(RunWithDeadStderr("pipe", &out), 7);
    EXPECT_EQ(out, "standard output survives\n");

    out.clear();
    EXPECT_EQ(RunWithDeadStderr("pipe-unload", &out), 0) << out;
}

#endif

} // namespace
