// SPDX-License-Identifier: MIT
// The JUnit writer's structure and its escaping. That the documents are valid JUnit XML is
// checked by a real schema checker in check_junit.cmake; here, what each case and count says.
#include <gtest/gtest.h>

#include "report/baseline.h"
#include "report/formats.h"
#include "report/xml_text.h"
#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

// Turns small leak reports into JUnit XML and looks for the pieces of text that each case and
// count must show. A report goes through Summarized, which parses it and tags its blocks with
// their input, then through JunitOf; Count and CaseOf pick the result apart. The counts in the
// tests rest on this shared report: four blocks at three sites, with a.c(1) holding two blocks of
// 4 and 1 bytes, b.c(2) one of 16 and c.c(3) one of 2. Escaping is also tested directly, through
// AppendXmlText.
const char kReport[] = "a.c(1) Addr 0x00003000 size 4\r\n"
                       "61 62 63 64 \r\n"
                       "a.c(1) Addr 0x00002000 size 1\r\n"
                       "00 \r\n"
                       "b.c(2) Addr 0x00001000 size 16\r\n"
                       "3c 2f 66 61 69 6c 75 72 65 3e 26 00 00 00 00 00 \r\n"
                       "c.c(3) Addr 0x00000800 size 2\r\n"
                       "01 02 \r\n";

// Keeps the blocks beside their summary because FormatJunit needs both, from the same run.
struct SummarizedRun {
    std::vector<Block> aBlocks;
    Summary summary;
};

// The reports summarized as one run, one input each, as the tool reads several files.
SummarizedRun Summarized(const std::vector<std::pair<InputInfo, const char*>>& aReports, const char* pszBaseline)
{
    SummarizedRun run;
    for (std::size_t i = 0; i < aReports.size(); ++i) {
        ParseResult r = ParseReport(aReports[i].second);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do.
        EXPECT_TRUE(r.aErrors.empty());
        for (Block& b : r.aBlocks) {
            // The index ties a block to its entry in aInputs, so the inputs must be added below in
            // the same order.
            b.nInput = i;
            run.aBlocks.push_back(std::move(b));
        }
    }
    // Declared outside the if because Summarize gets a pointer to its baseline. With no baseline
    // text the pointer is null, which is a different case from an empty baseline.
    BaselineParse b;
    if (pszBaseline)
        b = ParseBaseline(pszBaseline);
    run.summary = Summarize(run.aBlocks, pszBaseline ? &b.baseline : nullptr);
    // Must come after Summarize, whose result replaces the whole summary.
    for (const auto& report : aReports)
        run.summary.aInputs.push_back(report.first);
    return run;
}

InputInfo FileInput(std::string strName)
{
    InputInfo info;
    info.strName = std::move(strName);
    return info;
}

// bClean and strEnding are set independently, so the caller has to pass a pair that agrees.
InputInfo ProcessInput(std::string strName, bool bClean, std::string strEnding)
{
    InputInfo info;
    info.strName = std::move(strName);
    info.bProcess = true;
    info.bClean = bClean;
    info.strEnding = std::move(strEnding);
    return info;
}

std::string JunitOf(const SummarizedRun& run) { return FormatJunit(run.summary, run.aBlocks); }

std::size_t Count(const std::string& strText, const std::string& strPiece)
{
    std::size_t n = 0;
    for (std::size_t nAt = strText.find(strPiece); nAt != std::string::npos; nAt = strText.find(strPiece, nAt + 1))
        ++n;
    return n;
}

// The text between `<testcase ... name="NAME"` and its end, or empty.
std::string CaseOf(const std::string& strXml, const std::string& strName)
{
    // Finds the first match only, and the tail of a classname attribute matches too, so the name
    // must not be that of an input that comes earlier.
    std::size_t nAt = strXml.find("name=\"" + strName + "\"");
    if (nAt == std::string::npos)
        return {};
    std::size_t nEnd = strXml.find("</testcase>", nAt);
    std::size_t nSelf = strXml.find("/>", nAt);
    std::size_t nOpen = strXml.find('>', nAt);
    // A case without content ends in "/>", whose slash comes just before the first '>'. In an open
    // tag the '>' comes first, and the text then runs up to the closing tag. This relies on '>'
    // being escaped inside attributes.
    if (nSelf != std::string::npos && nSelf < nOpen)
        return strXml.substr(nAt, nSelf + 2 - nAt);
    return strXml.substr(nAt, nEnd - nAt);
}

TEST(Junit, EachSiteIsACaseFailedWhenNewOrOverItsBaseline)
{
    // a.c(1) has 2 blocks but is allowed 1; b.c(2) is not listed; c.c(3) is known.
    std::string strXml = JunitOf(Summarized({{FileInput("prog"), kReport}}, "a.c(1) 1\nc.c(3)\n"));

    // One case per site and not per block: the two blocks of a.c(1) make a single failure, b.c(2)
    // makes the other, and c.c(3) passes.
    EXPECT_NE(strXml.find("<testsuites name=\"kavra-report\" tests=\"3\" failures=\"2\" errors=\"0\">"),
              std::string::npos)
        << strXml;
    EXPECT_NE(strXml.find("<testsuite name=\"prog\" id=\"0\" tests=\"3\" failures=\"2\""), std::string::npos);
    EXPECT_EQ(Count(strXml, "<testcase "), 3u);
    EXPECT_EQ(Count(strXml, "<failure "), 2u);

    std::string strOver = CaseOf(strXml, "a.c:1");
    EXPECT_NE(strOver.find("type=\"leak over baseline\""), std::string::npos) << strOver;
    EXPECT_NE(strOver.find("2 blocks, 5 bytes leaked (the baseline allows 1 block)"), std::string::npos) << strOver;

    std::string strNew = CaseOf(strXml, "b.c:2");
    EXPECT_NE(strNew.find("type=\"new leak\" message=\"1 block, 16 bytes leaked\""), std::string::npos) << strNew;
    // The preview's ASCII column holds markup characters of the block's bytes.
    EXPECT_NE(strNew.find("|&lt;/failure&gt;&amp;.....|"), std::string::npos) << strNew;
    EXPECT_NE(strNew.find("first block 0x00001000, 16 bytes"), std::string::npos) << strNew;

    std::string strKnown = CaseOf(strXml, "c.c:3");
    // A known leak passes but is not hidden: its size is still told in system-out.
    EXPECT_EQ(strKnown.find("<failure"), std::string::npos) << strKnown;
    EXPECT_NE(strKnown.find("<system-out>known leak: 1 block, 2 bytes leaked</system-out>"), std::string::npos)
        << strKnown;
}

TEST(Junit, OneSuitePerInputAndTotalsOverAll)
{
    // b.c(2) leaks in the first and third inputs: a case in each, with that input's share and
    // first block; the second input leaks nothing.
    const char kThird[] = "b.c(2) Addr 0x00009000 size 3\r\n"
                          "7a 7a 7a \r\n"
                          "b.c(2) Addr 0x00008000 size 1\r\n"
                          "00 \r\n";
    std::string strXml = JunitOf(Summarized(
        {{FileInput("first"), kReport}, {FileInput("second"), ""}, {FileInput("third"), kThird}}, "b.c(2) 2\n"));

    // Tests are 3 + 1 + 1 and failures 3 + 0 + 1. In the first input a.c(1) and c.c(3) fail as
    // unlisted sites and b.c(2) as one over its baseline.
    EXPECT_NE(strXml.find("<testsuites name=\"kavra-report\" tests=\"5\" failures=\"4\""), std::string::npos)
        << strXml;
    EXPECT_NE(strXml.find("<testsuite name=\"first\" id=\"0\" tests=\"3\" failures=\"3\""), std::string::npos);
    // An input without leaks still shows as checked, by one passing case.
    EXPECT_NE(strXml.find("<testsuite name=\"second\" id=\"1\" tests=\"1\" failures=\"0\""), std::string::npos);
    EXPECT_NE(strXml.find("<testcase classname=\"second\" name=\"no leaks\"/>"), std::string::npos);
    EXPECT_NE(strXml.find("<testsuite name=\"third\" id=\"2\" tests=\"1\" failures=\"1\""), std::string::npos);
    // The first match of each name is in its testsuite tag, so this checks that suites keep the
    // order of the inputs.
    EXPECT_LT(strXml.find("name=\"first\""), strXml.find("name=\"second\""));
    EXPECT_LT(strXml.find("name=\"second\""), strXml.find("name=\"third\""));

    // Three blocks at b.c(2) in all, against a baseline of two: over it in both inputs.
    std::string strThird = strXml.substr(strXml.find("<testcase classname=\"third\""));
    // The counts are this input's own, 3 + 1 = 4 bytes in 2 blocks. Those 2 would be within the
    // baseline, so the message must also give the total of 3 that breaks it.
    EXPECT_NE(strThird.find("message=\"2 blocks, 4 bytes leaked (the baseline allows 2 blocks; 3 in all inputs)\""),
              std::string::npos)
        << strThird;
    // The first block is the first in the report and not the one with the lowest address, which
    // would be 0x00008000.
    EXPECT_NE(strThird.find("first block 0x00009000, 3 bytes"), std::string::npos) << strThird;
    // The same site has a case in two suites; CaseOf returns the earlier one, from the first
    // input.
    std::string strFirst = CaseOf(strXml, "b.c:2");
    EXPECT_NE(strFirst.find("1 block, 16 bytes leaked (the baseline allows 2 blocks; 3 in all inputs)"),
              std::string::npos)
        << strFirst;
    EXPECT_NE(strFirst.find("first block 0x00001000"), std::string::npos);
}

TEST(Junit, AProgramThatFailedIsAFailedCase)
{
    struct Case {
        const char* pszReport;
        bool bClean;
        const char* pszEnding;
        std::size_t nTests, nFailures;
        const char* pszExpected; // in the ending case
    };
    // A process has one case for its ending besides one for each site. With no baseline the three
    // sites all fail, so the full report gives 4 cases, with 4 failures after a bad ending and 3
    // after a good one.
    const Case kCases[] = {
        {"", true, "exited with status 0", 1, 0, "name=\"program ending\"/>"},
        {"", false, "was killed by SIGSEGV (Segmentation fault)", 1, 1,
         "message=\"./prog was killed by SIGSEGV (Segmentation fault); it wrote no leak report\""},
        {kReport, false, "exited with status 7", 4, 4,
         "message=\"./prog exited with status 7; its leak report may be incomplete\""},
        {kReport, true, "exited with status 0", 4, 3, "name=\"program ending\"/>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszEnding);
        std::string strXml = JunitOf(Summarized({{ProcessInput("./prog", c.bClean, c.pszEnding), c.pszReport}}, nullptr));
        std::string strSuite = "tests=\"" + std::to_string(c.nTests) + "\" failures=\"" + std::to_string(c.nFailures) + "\"";
        EXPECT_NE(strXml.find("<testsuite name=\"./prog\" id=\"0\" " + strSuite), std::string::npos) << strXml;
        EXPECT_EQ(Count(strXml, "<testcase "), c.nTests);
        EXPECT_EQ(Count(strXml, "<failure "), c.nFailures);
        EXPECT_NE(CaseOf(strXml, "program ending").find(c.pszExpected), std::string::npos) << strXml;
        // The ending case already shows that the input was checked, so the "no leaks" case of a
        // plain file must not appear, even for an empty report.
        EXPECT_EQ(strXml.find("no leaks"), std::string::npos);
        if (!c.bClean) {
            EXPECT_NE(CaseOf(strXml, "program ending").find("type=\"program failed\""), std::string::npos);
        }
    }
}

TEST(Junit, AnUnreadableInputIsAnErringCase)
{
    InputInfo bad = ProcessInput("./half", false, "exited with status 1");
    bad.bUnreadable = true;
    SummarizedRun run = Summarized({{bad, ""}, {FileInput("good"), kReport}}, nullptr);
    std::string strXml = JunitOf(run);
    // The unreadable input has two cases, its ending as a failure and its report as an error; with
    // the three new leaks of the good input that makes 5 tests, 4 failures and 1 error.
    EXPECT_NE(strXml.find("<testsuites name=\"kavra-report\" tests=\"5\" failures=\"4\" errors=\"1\">"),
              std::string::npos)
        << strXml;
    EXPECT_NE(strXml.find("<testsuite name=\"./half\" id=\"0\" tests=\"2\" failures=\"1\" errors=\"1\""),
              std::string::npos);
    EXPECT_NE(CaseOf(strXml, "leak report").find("<error type=\"unreadable report\""), std::string::npos) << strXml;
    EXPECT_NE(strXml.find("<testsuite name=\"good\" id=\"1\" tests=\"3\" failures=\"3\" errors=\"0\""),
              std::string::npos);
}

TEST(Junit, NamesAreShownSafely)
{
    struct Case {
        std::string strBytes;
        std::string strShown;
    };
    // Input is taken as raw bytes and never as text already escaped, so an ampersand is escaped
    // even in "&amp;". A backslash in a name passes unchanged. One literal is split in two because
    // a hex escape in C++ takes every hex digit after it, and would swallow the 1.
    const Case kCases[] = {
        {"plain/dir\\file.c", "plain/dir\\file.c"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"&amp;", "&amp;amp;"},
        {"esc\x1b[31m", "esc\\x1b[31m"},                       // a terminal escape
        {"nul\x01tab\tlf\ncr\rdel\x7f", "nul\\x01tab\\x09lf\\x0acr\\x0ddel\\x7f"}, // no C0 control is legal XML
        {"csi\xc2\x9b" "1m", "csi\\u009b1m"},                 // a C1 control as UTF-8
        {"nel\xc2\x85", "nel\\u0085"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                     // the first character past C1 passes
        {"raw\x9b", "raw\\x9b"},                              // invalid UTF-8: each byte shown
        {"bad\xc3(\xe2\x82", "bad\\xc3(\\xe2\\x82"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"nonchar\xef\xbf\xbe\xef\xbf\xbf", "nonchar\\ufffe\\uffff"},
        {"bmp\xef\xbf\xbd", "bmp\xef\xbf\xbd"},               // U+FFFD is a character
        {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strShown);
        // Made anew for each case, since AppendXmlText adds to what is there.
        std::string strOut;
        AppendXmlText(strOut, c.strBytes);
        EXPECT_EQ(strOut, c.strShown);
    }
}

TEST(Junit, HostileNamesReachEveryPlaceEscaped)
{
    // As a file name this closes an attribute and opens an element, then adds ESC, BEL and the
    // control c2 9b, so a place that forgets to escape shows up as a tag or a raw byte.
    const char kHostile[] = "x\"/><injected a=\"\x1b]0;t\x07\xc2\x9b.c(9) Addr 0x00001000 size 1\r\n"
                            "00 \r\n";
    std::string strXml =
        JunitOf(Summarized({{ProcessInput("run \"<&>\" \x1b[2J", false, "exited with status 1"), kHostile}}, nullptr));
    // The searches for raw pieces cover the whole document, wherever a name is written; the ones
    // after them pin the escaped form in the case name, the class name and the message.
    EXPECT_EQ(strXml.find("<injected"), std::string::npos) << strXml;
    EXPECT_EQ(strXml.find('\x1b'), std::string::npos);
    EXPECT_EQ(strXml.find('\x07'), std::string::npos);
    EXPECT_EQ(strXml.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(strXml.find("name=\"x&quot;/&gt;&lt;injected a=&quot;\\x1b]0;t\\x07\\u009b.c:9\""), std::string::npos)
        << strXml;
    EXPECT_NE(strXml.find("classname=\"run &quot;&lt;&amp;&gt;&quot; \\x1b[2J\""), std::string::npos);
    EXPECT_NE(strXml.find("message=\"run &quot;&lt;&amp;&gt;&quot; \\x1b[2J exited with status 1;"), std::string::npos);
}

} // namespace
} // namespace KAVRA::REPORT
