// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>

#include "report/cli.h"
#include "report/formats.h"
#include "report_gen.h"

namespace KAVRA::REPORT {
namespace {

TEST(Args, AcceptsDocumentedForms)
{
    const struct {
        std::vector<std::string> astrArgs;
        std::string strFormat;
        std::optional<std::size_t> nDump;
        std::vector<std::string> astrInputs;
        std::string strBaseline, strWrite;
        bool bHelp;
    } aCases[] = {
        {{}, "text", 64, {}, "", "", false},
        {{"--format", "json", "r.log"}, "json", 64, {"r.log"}, "", "", false},
        {{"--format=sarif", "-"}, "sarif", 64, {"-"}, "", "", false},
        {{"--dump-bytes", "all"}, "text", std::nullopt, {}, "", "", false},
        {{"--dump-bytes=0", "--dump-bytes", "128"}, "text", 128, {}, "", "", false},
        {{"--baseline", "b.txt", "--write-baseline=w.txt", "x"}, "text", 64, {"x"}, "b.txt", "w.txt", false},
        {{"./--odd-name"}, "text", 64, {"./--odd-name"}, "", "", false},
        {{"-h"}, "text", 64, {}, "", "", true},
        {{"a.log", "-", "dir", "--format", "json", "b.json"}, "json", 64, {"a.log", "-", "dir", "b.json"}, "", "", false},
    };
    for (const auto& c : aCases) {
        ParsedArgs p = ParseArgs(c.astrArgs);
        ASSERT_EQ(p.strError, "");
        EXPECT_EQ(p.options.strFormat, c.strFormat);
        EXPECT_EQ(p.options.nDumpBytes, c.nDump);
        EXPECT_EQ(p.options.astrInputs, c.astrInputs);
        EXPECT_EQ(p.options.strBaseline, c.strBaseline);
        EXPECT_EQ(p.options.strWriteBaseline, c.strWrite);
        EXPECT_EQ(p.options.bHelp, c.bHelp);
    }
}

// Each format is named once, in the table: the option, the usage text and the error that
// lists the choices all follow it.
TEST(Args, EveryFormatInTheTableIsOffered)
{
    std::string strUsage = UsageText();
    // The option's names, and its meaning at the column of the others' (on the next line when
    // the names are too long for that).
    std::string strFormatLine = strUsage.substr(strUsage.find("  --format "));
    std::string strMeaningLine = strFormatLine;
    strFormatLine.resize(strFormatLine.find('\n'));
    if (strMeaningLine.find("output format") > strFormatLine.size())
        strMeaningLine = strMeaningLine.substr(strFormatLine.size() + 1);
    strMeaningLine.resize(strMeaningLine.find('\n'));
    std::string strRejected = ParseArgs({"--format", "no-such-format"}).strError;
    ASSERT_GE(OutputFormats().size(), 3u);
    EXPECT_EQ(std::string(OutputFormats().front().pszName), "text");
    for (const OutputFormat& f : OutputFormats()) {
        SCOPED_TRACE(f.pszName);
        ParsedArgs p = ParseArgs({std::string("--format=") + f.pszName});
        ASSERT_EQ(p.strError, "");
        EXPECT_EQ(p.options.strFormat, f.pszName);
        EXPECT_EQ(FindFormat(f.pszName), &f);
        EXPECT_NE(strFormatLine.find(f.pszName), std::string::npos) << strFormatLine;
        EXPECT_NE(strRejected.find(f.pszName), std::string::npos) << strRejected;
    }
    EXPECT_EQ(strMeaningLine.find("output format (default text)"), 28u) << strMeaningLine;
    EXPECT_EQ(FindFormat("TEXT"), nullptr);
}

TEST(Args, ProgramAfterDoubleDashTakesEverythingAfterIt)
{
    const struct {
        std::vector<std::string> astrArgs;
        std::vector<std::string> astrProgram;
        std::string strPrefix;
        bool bCountNull, bVersion;
        unsigned nTimeoutMs;
    } aCases[] = {
        {{"--", "./host", "--format", "x"}, {"./host", "--format", "x"}, "", false, false, 0},
        {{"--count-null", "--path-prefix", "/src", "--", "h"}, {"h"}, "/src", true, false, 0},
        {{"--path-prefix=C:\\w", "--", "--", "-h"}, {"--", "-h"}, "C:\\w", false, false, 0},
        {{"--version"}, {}, "", false, true, 0},
        {{"--timeout", "30", "--", "h", "--timeout", "1"}, {"h", "--timeout", "1"}, "", false, false, 30000},
        {{"--timeout=1000000", "--", "h"}, {"h"}, "", false, false, 1000000000u},
    };
    for (const auto& c : aCases) {
        ParsedArgs p = ParseArgs(c.astrArgs);
        ASSERT_EQ(p.strError, "") << c.astrArgs[0];
        EXPECT_EQ(p.options.astrProgram, c.astrProgram);
        EXPECT_EQ(p.options.strPathPrefix, c.strPrefix);
        EXPECT_EQ(p.options.bCountNull, c.bCountNull);
        EXPECT_EQ(p.options.bVersion, c.bVersion);
        EXPECT_EQ(p.options.nTimeoutMs, c.nTimeoutMs);
        EXPECT_FALSE(p.options.bHelp);
    }
}

TEST(Args, RejectsBadUsage)
{
    const std::vector<std::string> aastrCases[] = {
        {"--bogus"},
        {"-x"},
        {"--format", "xml"},
        {"--format"},
        {"--dump-bytes=-1"},
        {"--dump-bytes", "ten"},
        {"--dump-bytes="},
        {"-", "a.log", "-"},
        {"--timeout", "5", "a.log"},
        {"--timeout", "0", "--", "h"},
        {"--timeout", "1.5", "--", "h"},
        {"--baseline"},
        {"--"},
        {"r.log", "--", "host"},
        {"--path-prefix"},
        {"--count-null=1"},
        {"--help=yes"},
        {"--write-baselin", "w.txt"},
    };
    for (const auto& astrArgs : aastrCases)
        EXPECT_NE(ParseArgs(astrArgs).strError, "") << astrArgs[0];
}

RunOutput RunTool(const std::string& strReport, const std::string* pstrBaseline = nullptr,
                  const Options& options = Options{})
{
    RunInput input;
    ReportInput& in = input.aInputs.emplace_back();
    in.svText = strReport;
    in.info.strName = "leaks.log";
    input.pstrBaselineText = pstrBaseline;
    input.strBaselineName = "known.txt";
    return RunReport(options, input);
}

const std::string kLeak = "a.c(3) Addr 0x00001000 size 2\r\n61 62 \r\nb.c(4) Addr 0x00000100 size 0\r\n";

TEST(Run, ExitStatusFollowsLeaksAndBaseline)
{
    const std::string strNone = "", strAll = "a.c(3)\nb.c(4) 1\n", strTight = "a.c(3)\nb.c(4) 0\n",
                      strPartial = "a.c(3)\n";
    const struct {
        const char* pszWhat;
        std::string strReport;
        const std::string* pstrBaseline;
        int nStatus;
    } aCases[] = {
        {"empty input", "", nullptr, kExitClean},
        {"only program output", "hello\nworld\n", nullptr, kExitClean},
        {"leaks", kLeak, nullptr, kExitNewLeaks},
        {"leaks, empty baseline", kLeak, &strNone, kExitNewLeaks},
        {"all known", kLeak, &strAll, kExitClean},
        {"over the count", kLeak, &strTight, kExitNewLeaks},
        {"one site new", kLeak, &strPartial, kExitNewLeaks},
        {"cut-off report", kLeak.substr(0, 35), &strAll, kExitBadInput},
        {"cut inside the last header", kLeak.substr(0, kLeak.size() - 12), &strAll, kExitBadInput},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        RunOutput r = RunTool(c.strReport, c.pstrBaseline);
        EXPECT_EQ(r.nStatus, c.nStatus);
        EXPECT_EQ(r.strErr.empty(), c.nStatus != kExitBadInput) << r.strErr;
        EXPECT_EQ(r.strOut.empty(), c.nStatus == kExitBadInput) << r.strOut;
    }
}

TEST(Run, ErrorsNameTheInputAndLine)
{
    RunOutput r = RunTool("ok\na.c(3) Addr 0x00001000 size 2\r\n61 \r\n");
    EXPECT_EQ(r.strErr, "leaks.log:3: error: hex row has 1 value, expected 2\n");

    const std::string strBaseline = "a.c(3)\nbroken\n";
    r = RunTool(kLeak, &strBaseline);
    EXPECT_EQ(r.nStatus, kExitBadInput);
    EXPECT_EQ(r.strErr, "known.txt:2: error: expected file(line) with an optional block count\n");
    EXPECT_TRUE(r.strOut.empty());
}

TEST(Run, LimitsTheNumberOfErrorsShown)
{
    std::string strReport;
    for (int i = 0; i < 30; ++i)
        strReport += "text\n61 62 \n";
    RunOutput r = RunTool(strReport);
    EXPECT_EQ(std::count(r.strErr.begin(), r.strErr.end(), '\n'), 21);
    EXPECT_NE(r.strErr.find("leaks.log:2: error: hex row without a header"), std::string::npos);
    EXPECT_NE(r.strErr.find("leaks.log: 10 more errors\n"), std::string::npos) << r.strErr;
}

TEST(Run, WrittenBaselineMakesTheNextRunClean)
{
    Options options;
    options.strWriteBaseline = "new.txt";
    std::string strReport = GEN::BulkReport(50, 8, 7);
    RunOutput first = RunTool(strReport, nullptr, options);
    EXPECT_EQ(first.nStatus, kExitNewLeaks);
    ASSERT_TRUE(first.strNewBaseline);
    RunOutput second = RunTool(strReport, &*first.strNewBaseline);
    EXPECT_EQ(second.nStatus, kExitClean) << second.strOut;
    EXPECT_FALSE(RunTool(strReport).strNewBaseline);
}

TEST(Run, FormatOptionSelectsTheWriter)
{
    Options options;
    options.strFormat = "json";
    EXPECT_EQ(RunTool(kLeak, nullptr, options).strOut.rfind("{\n  \"tool\": \"kavra-report\"", 0), 0u);
    options.strFormat = "sarif";
    EXPECT_NE(RunTool(kLeak, nullptr, options).strOut.find("\"version\": \"2.1.0\""), std::string::npos);
}

TEST(Run, NullRecordsPassUnlessCounted)
{
    const std::string strResizedToZero = "app.c(12) Addr 0x00000000 size 0\r\n";
    Options counting;
    counting.bCountNull = true;
    const std::string strNone = "";
    const struct {
        const char* pszWhat;
        std::string strReport;
        const Options* pOptions;
        const std::string* pstrBaseline;
        int nStatus;
    } aCases[] = {
        {"null record alone", strResizedToZero, nullptr, nullptr, kExitClean},
        {"null record, empty baseline", strResizedToZero, nullptr, &strNone, kExitClean},
        {"null record counted", strResizedToZero, &counting, nullptr, kExitNewLeaks},
        {"null record beside a leak", strResizedToZero + kLeak, nullptr, nullptr, kExitNewLeaks},
        {"not at address 0", "app.c(12) Addr 0x00000010 size 0\r\n", nullptr, nullptr, kExitNewLeaks},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        RunOutput r = RunTool(c.strReport, c.pstrBaseline, c.pOptions ? *c.pOptions : Options{});
        EXPECT_EQ(r.nStatus, c.nStatus) << r.strOut;
    }
    Options write;
    write.strWriteBaseline = "w.txt";
    RunOutput r = RunTool(strResizedToZero, nullptr, write);
    ASSERT_TRUE(r.strNewBaseline);
    EXPECT_EQ(r.strNewBaseline->find("app.c"), std::string::npos) << *r.strNewBaseline;
}

TEST(Run, CutHeaderWarnsAndKeepsEveryOtherLeak)
{
    std::string strReport = std::string(5000, 'n').substr(0, 4095) + "61 62 \r\n" + kLeak;
    RunOutput r = RunTool(strReport);
    EXPECT_EQ(r.nStatus, kExitNewLeaks);
    EXPECT_EQ(r.strErr, "leaks.log:1: warning: header cut at 4095 bytes (file name too long for the library's "
                        "buffer); its site is read with the name cut\n");
    EXPECT_EQ(r.strOut.substr(0, r.strOut.find('\n')), "3 blocks, 4 bytes leaked at 3 sites") << r.strOut;
    EXPECT_EQ(r.nRecords, 3u);
}

TEST(Run, PathPrefixMakesSitesRelative)
{
    const struct {
        const char* pszFile;
        const char* pszPrefix;
        const char* pszShown;
    } aCases[] = {
        {"/src/proj/a.c", "/src/proj", "a.c"},
        {"/src/proj/a.c", "/src/proj/", "a.c"},
        {"/src/proj/sub/a.c", "/src/proj", "sub/a.c"},
        {"/src/project/a.c", "/src/proj", "/src/project/a.c"},
        {"C:\\w\\p\\a.c", "C:/w/p", "a.c"},
        {"C:\\w\\p\\d\\a.c", "C:\\w\\p\\", "d\\a.c"},
        {"c:\\w\\p\\a.c", "C:\\w\\p", "c:\\w\\p\\a.c"},
        {"/src/proj", "/src/proj", "/src/proj"},
        {"rel/a.c", "/src", "rel/a.c"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFile);
        Options options;
        options.strPathPrefix = c.pszPrefix;
        options.nDumpBytes = 0;
        RunOutput r = RunTool(std::string(c.pszFile) + "(3) Addr 0x00001000 size 1\r\n61 \r\n", nullptr, options);
        EXPECT_EQ(r.strOut, "1 block, 1 byte leaked at 1 site\n" + std::string(c.pszShown) + ":3: 1 block, 1 byte\n");
    }
    // Baselines name the sites as they are shown.
    Options options;
    options.strPathPrefix = "/src";
    const std::string strBaseline = "a.c(3)\n";
    EXPECT_EQ(RunTool("/src/a.c(3) Addr 0x00001000 size 0\r\n", &strBaseline, options).nStatus, kExitClean);
}

} // namespace
} // namespace KAVRA::REPORT
