// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>

#include "json_check.h"
#include "report/cli.h"
#include "report/formats.h"
#include "support/report_gen.h"

namespace KAVRA::REPORT {
namespace {

// Tests the command line and the run behind it on texts held in memory. The Args tests pass string
// lists to ParseArgs and compare the options or the error. The Run and Merge tests put report
// texts into a RunInput, through RunTool for one input or RunMerged for several, call RunReport,
// and compare the exit status, the output, the error text or the new baseline. One merge test also
// feeds JSON output back in as input, which checks the JSON writer and reader against each other.
TEST(Args, AcceptsDocumentedForms)
{
    // Options that are not given keep their defaults: text, 64 dump bytes, no baseline. A value
    // follows as the next argument or after "=", "all" leaves the dump limit empty, and the last
    // of a repeated option wins, so 0 and then 128 gives 128. Inputs may stand before and after
    // options and keep their order.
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
        {{"--format", "html", "--source-link", "https://example.org/{file}#L{line}"}, "html", 64, {}, "", "", false},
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
    // Copied before the names' line is cut, so that the line after it is still there to move on
    // to.
    std::string strMeaningLine = strFormatLine;
    strFormatLine.resize(strFormatLine.find('\n'));
    // A position past the end of the names' line means the meaning is on a later one; the + 1
    // steps over the newline.
    if (strMeaningLine.find("output format") > strFormatLine.size())
        strMeaningLine = strMeaningLine.substr(strFormatLine.size() + 1);
    strMeaningLine.resize(strMeaningLine.find('\n'));
    std::string strRejected = ParseArgs({"--format", "no-such-format"}).strError;
    ASSERT_GE(OutputFormats().size(), 3u);
    // The first entry is also the format ParseArgs gives when no option names one.
    EXPECT_EQ(std::string(OutputFormats().front().pszName), "text");
    for (const OutputFormat& f : OutputFormats()) {
        SCOPED_TRACE(f.pszName);
        ParsedArgs p = ParseArgs({std::string("--format=") + f.pszName});
        ASSERT_EQ(p.strError, "");
        EXPECT_EQ(p.options.strFormat, f.pszName);
        // Compares addresses, so the lookup has to return the table's own entry, and the loop has
        // to hold f by reference.
        EXPECT_EQ(FindFormat(f.pszName), &f);
        EXPECT_NE(strFormatLine.find(f.pszName), std::string::npos) << strFormatLine;
        EXPECT_NE(strRejected.find(f.pszName), std::string::npos) << strRejected;
    }
    // The offset counts from zero: 28 characters of names and blanks stand before the meaning.
    EXPECT_EQ(strMeaningLine.find("output format (default text)"), 28u) << strMeaningLine;
    EXPECT_EQ(FindFormat("TEXT"), nullptr);
}

TEST(Args, ProgramAfterDoubleDashTakesEverythingAfterIt)
{
    // Only the first "--" ends the tool's own options. A second one goes to the program, and so
    // does "-h", which leaves bHelp false. A timeout is given in seconds and kept in milliseconds:
    // 30 becomes 30000, and 1000000 becomes 1000000000, which still fits a 32-bit unsigned.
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
    // The reasons differ: "-" given twice, a timeout without a program, a timeout of zero or with
    // a fraction, reports mixed with a program, a value on a flag that takes none, a shortened
    // option name, a source link without {file}. Format names are case-sensitive, so "HTML" fails
    // although "html" is accepted.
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
        {"--format", "HTML"},
        {"--source-link"},
        {"--source-link", "https://example.org/main.c#L{line}"},
    };
    for (const auto& astrArgs : aastrCases)
        EXPECT_NE(ParseArgs(astrArgs).strError, "") << astrArgs[0];
}

// Runs one report under the fixed names leaks.log and known.txt, which the expected messages
// quote. A null pstrBaseline means a run without a baseline, while a pointer to an empty string is
// a baseline with no entries. The text is handed on by pointer, so it has to live until the call
// returns.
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

// Two sites: a.c leaks two bytes, and b.c leaks a block of size 0 at a nonzero address, which
// still counts as a leak.
const std::string kLeak = "a.c(3) Addr 0x00001000 size 2\r\n61 62 \r\nb.c(4) Addr 0x00000100 size 0\r\n";

TEST(Run, ExitStatusFollowsLeaksAndBaseline)
{
    // A count of 0 allows no block, so b.c is new under strTight even though its block is empty.
    // An entry without a count, like a.c here, has no limit.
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
    // The first cut keeps the 31-byte header line and "61 6", so it ends inside the hex row. The
    // second keeps 58 of 70 bytes and ends inside b.c's address, at "0x00000". Both fail although
    // the baseline covers both sites.
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        RunOutput r = RunTool(c.strReport, c.pstrBaseline);
        EXPECT_EQ(r.nStatus, c.nStatus);
        // In these cases output and error text exclude each other: bad input gives only errors,
        // and the other runs give only output.
        EXPECT_EQ(r.strErr.empty(), c.nStatus != kExitBadInput) << r.strErr;
        EXPECT_EQ(r.strOut.empty(), c.nStatus == kExitBadInput) << r.strOut;
    }
}

TEST(Run, ErrorsNameTheInputAndLine)
{
    RunOutput r = RunTool("ok\na.c(3) Addr 0x00001000 size 2\r\n61 \r\n");
    EXPECT_EQ(r.strErr, "leaks.log:3: error: hex row has 1 value, expected 2\n");

    // The report itself is good here. A bad line in the baseline alone fails the run, under the
    // baseline's own name and line, and holds back the output.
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
    // Twenty errors are shown, and one more line sums up the other 10.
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
    // Has to hold before the dereference below. The new baseline is there only when
    // strWriteBaseline is set, as the last check of this test shows.
    ASSERT_TRUE(first.strNewBaseline);
    RunOutput second = RunTool(strReport, &*first.strNewBaseline);
    EXPECT_EQ(second.nStatus, kExitClean) << second.strOut;
    EXPECT_FALSE(RunTool(strReport).strNewBaseline);
}

TEST(Run, FormatOptionSelectsTheWriter)
{
    Options options;
    options.strFormat = "json";
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    EXPECT_EQ(RunTool(kLeak, nullptr, options).strOut.rfind("{\n  \"tool\": \"kavra-report\"", 0), 0u);
    options.strFormat = "sarif";
    EXPECT_NE(RunTool(kLeak, nullptr, options).strOut.find("\"version\": \"2.1.0\""), std::string::npos);
    options.strFormat = "html";
    options.strSourceLink = "https://example.org/{file}#L{line}";
    std::string strPage = RunTool(kLeak, nullptr, options).strOut;
    EXPECT_EQ(strPage.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(strPage.find("<title>kavra leak report: leaks.log</title>"), std::string::npos);
    // {file} and {line} in the link are filled from the site a.c(3).
    EXPECT_NE(strPage.find("\"u\":\"https://example.org/a.c#L3\""), std::string::npos);
}

TEST(Run, NullRecordsPassUnlessCounted)
{
    // This record has both address 0 and size 0. The case at address 0x00000010 shows that size 0
    // alone does not make a null record.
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
    // The baseline is still written when the null record is all there is, but the record gets no
    // entry in it.
    EXPECT_EQ(r.strNewBaseline->find("app.c"), std::string::npos) << *r.strNewBaseline;
}

TEST(Run, CutHeaderWarnsAndKeepsEveryOtherLeak)
{
    // The first header breaks off after 4095 bytes of name, and its hex row follows on the same
    // line. The row still belongs to that block: 2 bytes there, 2 in a.c and 0 in b.c make 4 bytes
    // at 3 sites.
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
    // The prefix matches whole path parts only, so "/src/proj" leaves "/src/project/a.c" alone,
    // and a name equal to the prefix stays as it is. "/" and "\" match each other, letter case
    // counts, and what is left of the name keeps its own separators.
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
        // Without a dump the output is just the summary line and one site line.
        options.nDumpBytes = 0;
        RunOutput r = RunTool(std::string(c.pszFile) + "(3) Addr 0x00001000 size 1\r\n61 \r\n", nullptr, options);
        EXPECT_EQ(r.strOut, "1 block, 1 byte leaked at 1 site\n" + std::string(c.pszShown) + ":3: 1 block, 1 byte\n");
    }
    // Baselines name the sites as they are shown.
    Options options;
    // The entry a.c(3) can match only once the prefix is gone, so stripping has to come before the
    // baseline lookup.
    options.strPathPrefix = "/src";
    const std::string strBaseline = "a.c(3)\n";
    EXPECT_EQ(RunTool("/src/a.c(3) Addr 0x00001000 size 0\r\n", &strBaseline, options).nStatus, kExitClean);
}

// One input of a merged run; bProcessFailed turns it from a plain report into a program that was
// killed.
struct NamedReport {
    std::string strName;
    std::string strText;
    bool bProcessFailed = false;
};

// Adds the reports in the order given. That order matters, because it sets the index by which JSON
// output refers to an input.
RunOutput RunMerged(const std::vector<NamedReport>& aReports, const Options& options = Options{},
                    const std::string* pstrBaseline = nullptr)
{
    RunInput input;
    for (const NamedReport& r : aReports) {
        ReportInput& in = input.aInputs.emplace_back();
        in.info.strName = r.strName;
        in.svText = r.strText;
        if (r.bProcessFailed) {
            in.info.bProcess = true;
            in.info.bClean = false;
            // Worded as a verb phrase, since the error message puts it straight after the input's
            // name.
            in.info.strEnding = "was killed by SIGSEGV";
        }
    }
    input.pstrBaselineText = pstrBaseline;
    input.strBaselineName = "known.txt";
    return RunReport(options, input);
}

// The 20 bytes of x.c take two rows, 16 values and then 4. kSecond leaks at the same x.c(1), so a
// merge of the two has a site to add up.
const std::string kFirst = "x.c(1) Addr 0x00002000 size 20\r\n"
                           "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
                           "de ad be ef \r\n"
                           "y.c(2) Addr 0x00001000 size 3\r\n"
                           "61 62 63 \r\n";
const std::string kSecond = "x.c(1) Addr 0x00003000 size 4\r\n01 02 03 04 \r\n";

TEST(Merge, SitesAreSummedAndNameTheInputsTheyLeakedIn)
{
    Options options;
    options.nDumpBytes = 0;
    // x.c adds 20 and 4 bytes and y.c adds 3, which makes 27. clean.log leaks nothing, so it
    // counts among the 3 inputs but gets no share line.
    RunOutput r = RunMerged({{"a.log", kFirst}, {"b.log", kSecond}, {"clean.log", "nothing here\n"}}, options);
    EXPECT_EQ(r.nStatus, kExitNewLeaks);
    EXPECT_EQ(r.strOut, "3 blocks, 27 bytes leaked at 2 sites in 2 of 3 inputs\n"
                        "x.c:1: 2 blocks, 24 bytes\n"
                        "    in a.log: 1 block, 20 bytes\n"
                        "    in b.log: 1 block, 4 bytes\n"
                        "y.c:2: 1 block, 3 bytes\n"
                        "    in a.log: 1 block, 3 bytes\n");

    // JSON and SARIF carry the same shares, valid documents both.
    options.strFormat = "json";
    std::optional<JSONCHECK::Value> doc =
        JSONCHECK::Parse(RunMerged({{"a.log", kFirst}, {"b.log", kSecond}, {"clean.log", ""}}, options).strOut);
    ASSERT_TRUE(doc);
    const JSONCHECK::Value& x = doc->At("sites").At(0);
    EXPECT_EQ(x.At("file").AsString(), "x.c");
    ASSERT_EQ(x.At("inputs").aItems.size(), 2u);
    // An input is named by its place in "inputs", counted from zero, so 1 is b.log. An input
    // without leaks keeps its place too, as clean.log does at 2.
    EXPECT_EQ(x.At("inputs").At(1).At("input").AsInt(), 1);
    EXPECT_EQ(x.At("inputs").At(1).At("bytes").AsInt(), 4);
    EXPECT_EQ(x.At("allocations").At(1).At("input").AsInt(), 1);
    EXPECT_EQ(doc->At("inputs").At(2).At("name").AsString(), "clean.log");
    EXPECT_EQ(doc->At("inputs").At(0).At("blocks").AsInt(), 2);
    options.strFormat = "sarif";
    std::optional<JSONCHECK::Value> sarif =
        JSONCHECK::Parse(RunMerged({{"a.log", kFirst}, {"b.log", kSecond}}, options).strOut);
    ASSERT_TRUE(sarif);
    // SARIF shares name the input itself, where the JSON shares give an index.
    const JSONCHECK::Value& shares = sarif->At("runs").At(0).At("results").At(0).At("properties").At("inputs");
    ASSERT_EQ(shares.aItems.size(), 2u);
    EXPECT_EQ(shares.At(0).At("name").AsString(), "a.log");
    EXPECT_EQ(shares.At(0).At("bytes").AsInt(), 20);
    EXPECT_EQ(shares.At(1).At("name").AsString(), "b.log");
    EXPECT_EQ(shares.At(1).At("blocks").AsInt(), 1);

    // The baseline counts the merged blocks; a site within it in each input may exceed it in all.
    const std::string strPerInput = "x.c(1) 1\ny.c(2)\n", strMerged = "x.c(1) 2\ny.c(2)\n";
    options.strFormat = "json";
    EXPECT_EQ(RunMerged({{"a.log", kFirst}, {"b.log", kSecond}}, options, &strPerInput).nStatus, kExitNewLeaks);
    EXPECT_EQ(RunMerged({{"a.log", kFirst}, {"b.log", kSecond}}, options, &strMerged).nStatus, kExitClean);

    // A program among the inputs that crashed makes the run fail whatever it leaked.
    RunOutput crashed = RunMerged({{"a.log", kFirst}, {"prog (pid 7)", "", true}}, options, &strMerged);
    EXPECT_EQ(crashed.nStatus, kExitProgramFailed);
    EXPECT_EQ(crashed.strErr, "kavra-report: prog (pid 7) was killed by SIGSEGV; it wrote no leak report\n");
}

// Every input an error names is the one it is in; any unreadable input fails the whole run.
TEST(Merge, AnUnreadableInputFailsTheRunAndIsNamed)
{
    // JSON errors carry no line number. The broken text is 25 bytes long, so byte 25 is its end.
    // In the index case the only input has index 0, which puts 1 out of range. The document
    // without sites has blanks around its first key and is still read as the tool's JSON.
    const struct {
        const char* pszWhat;
        std::string strText;
        const char* pszError;
    } aCases[] = {
        {"a cut report", "z.c(9) Addr 0x00001000 size 2\r\n", "bad.log:1: error: report ends inside the block"},
        {"broken JSON", "{\"tool\": \"kavra-report\", ", "bad.log: error: JSON at byte 25: "},
        {"a document without its sites", "{ \"tool\" :\"kavra-report\"}", "bad.log: error: \"sites\" missing"},
        {"bytes that do not match the size",
         "{\"tool\": \"kavra-report\", \"sites\": [{\"file\": \"a.c\", \"line\": 1, \"allocations\": "
         "[{\"address\": \"0x00001000\", \"size\": 2, \"bytes\": \"61\"}]}]}",
         "bad.log: error: an allocation's \"bytes\" do not match its size"},
        {"an input index out of range",
         "{\"tool\": \"kavra-report\", \"inputs\": [{\"name\": \"t\"}], \"sites\": [{\"file\": \"a.c\", \"line\": 1, "
         "\"allocations\": [{\"address\": \"0x00001000\", \"size\": 0, \"input\": 1, \"bytes\": \"\"}]}]}",
         "bad.log: error: an \"input\" that names no input"},
        {"too many null records",
         "{\"tool\": \"kavra-report\", \"sites\": [], \"null_records\": {\"blocks\": 1, \"sites\": "
         "[{\"file\": \"a.c\", \"line\": 1, \"blocks\": 99999999999}]}}",
         "bad.log: error: a null record site without its \"blocks\""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // The bad input stands between two good ones, and even so nothing of theirs is written.
        RunOutput r = RunMerged({{"a.log", kFirst}, {"bad.log", c.strText}, {"b.log", kSecond}});
        EXPECT_EQ(r.nStatus, kExitBadInput);
        EXPECT_EQ(r.strOut, "");
        EXPECT_EQ(r.strErr.rfind(c.pszError, 0), 0u) << r.strErr;
    }
    // An input's name reaches the terminal as text output shows file names.
    RunOutput r = RunMerged({{"bad\x1b[31m\xc2\x9b.log", aCases[0].strText}});
    EXPECT_EQ(r.strErr.rfind("bad\\x1b[31m\\xc2\\x9b.log:1: error: ", 0), 0u) << r.strErr;
}

// Text that merely begins with '{', as a program's JSON log line does, is report text.
TEST(Merge, OnlyTheToolsOwnJsonIsReadAsJson)
{
    // The first text has the tool's name, but not under its first key; the second names another
    // tool; the third is a lone brace. Each has to give the one record of kSecond, with the brace
    // line passed over as program output.
    const std::string astrTexts[] = {"{\"level\": \"info\", \"tool\": \"kavra-report\"}\n" + kSecond,
                                     "{\"tool\": \"other\"}\n" + kSecond, "{\n" + kSecond};
    for (const std::string& strText : astrTexts) {
        SCOPED_TRACE(strText);
        RunOutput r = RunMerged({{"log.txt", strText}});
        EXPECT_EQ(r.nStatus, kExitNewLeaks) << r.strErr;
        EXPECT_EQ(r.nRecords, 1u);
    }
}

// A suite sharded over machines merges each shard's JSON at the end: whatever the grouping,
// every format says the same as one merge of all the reports.
TEST(Merge, MergesOfMergesEqualTheMergeOfAll)
{
    // Gives c.log a cut header, so that a site with a 4095-byte name has to survive the trip
    // through JSON as well.
    std::string strCut = std::string(4095, 'n') + "61 62 \r\n";
    // Covers what a merge could lose: null records in two inputs, names that are not valid UTF-8,
    // a negative line and size, an empty input, and a failed program that did write a report.
    const std::vector<NamedReport> aAll = {
        {"a.log", kFirst},
        {"b.log", kSecond + "UNKNOWN FILE(0) Addr 0x00000000 size 0\r\n"},
        {"c\xff\x1b.log", strCut + "caf\xc3\xa9\xe9.c(-3) Addr 0x00007ff6a1b2c3d0 size -8\r\n" + kSecond},
        {"d.log", "UNKNOWN FILE(0) Addr 0x00000000 size 0\r\nq.c(5) Addr 0x00000010 size 0\r\n"},
        {"empty.log", ""},
        {"prog (pid 9)", kSecond, true},
    };
    const std::string strBaseline = "x.c(1) 2\n";
    Options json;
    json.strFormat = "json";
    // Merges the picked inputs and returns the JSON as a report to read again. Every result is
    // called part.json, a name that must not turn up in the final output.
    auto merged = [&](const std::vector<std::size_t>& anPick) {
        std::vector<NamedReport> aPart;
        for (std::size_t i : anPick)
            aPart.push_back(aAll[i]);
        return NamedReport{"part.json", RunMerged(aPart, json).strOut};
    };
    // Each grouping keeps the inputs in the order 0 to 5, since their order shows in the output.
    // The second mixes JSON with raw reports, and the third reads one full merge back on its own.
    const std::vector<std::vector<NamedReport>> aaGroupings = {
        {merged({0, 1, 2}), merged({3, 4, 5})},
        {merged({0}), aAll[1], merged({2, 3}), aAll[4], merged({5})},
        {merged({0, 1, 2, 3, 4, 5})},
    };
    for (const char* pszFormat : {"text", "json", "sarif"}) {
        SCOPED_TRACE(pszFormat);
        Options options;
        options.strFormat = pszFormat;
        // An empty limit is what "--dump-bytes all" gives, so the dumps are compared in full.
        options.nDumpBytes.reset();
        options.strWriteBaseline = "w.txt";
        RunOutput whole = RunMerged(aAll, options, &strBaseline);
        // x.c has 4 blocks against a limit of 2, yet the status is that of the failed program,
        // which ranks above new leaks. The groupings can match it only if the JSON carries the
        // failure along.
        ASSERT_EQ(whole.nStatus, kExitProgramFailed) << whole.strErr;
        for (std::size_t i = 0; i < aaGroupings.size(); ++i) {
            SCOPED_TRACE(i);
            RunOutput r = RunMerged(aaGroupings[i], options, &strBaseline);
            EXPECT_EQ(r.nStatus, whole.nStatus) << r.strErr;
            EXPECT_EQ(r.strOut, whole.strOut);
            EXPECT_EQ(r.strNewBaseline, whole.strNewBaseline);
        }
    }
    // The one merge of all names every input, the failed program with how it ended.
    RunOutput doc = RunMerged(aAll, json);
    EXPECT_NE(doc.strOut.find("{\"name\": \"c\\u00ff\\u001b.log\", \"blocks\": 3, \"bytes\": 6, \"sites\": 3}"),
              std::string::npos)
        << doc.strOut;
    // The process fields follow only for a program; the entry for c.log closes right after its
    // sites.
    EXPECT_NE(doc.strOut.find("{\"name\": \"prog (pid 9)\", \"blocks\": 1, \"bytes\": 4, \"sites\": 1, \"process\": "
                              "true, \"ended\": true, \"clean\": false, \"ending\": \"was killed by SIGSEGV\"}"),
              std::string::npos);
}

} // namespace
} // namespace KAVRA::REPORT
