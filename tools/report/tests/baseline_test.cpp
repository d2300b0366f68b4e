// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "report/baseline.h"
#include "report/formats.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

// Checks the baseline text format from both sides. The parsing cases feed text to ParseBaseline
// and look at the entries or errors it returns. The round trip chains Summarize, FormatBaseline
// and ParseBaseline over blocks from MakeBlock, then summarizes the same blocks against the
// result, so writer and reader have to agree on escaping and on counts.
TEST(Baseline, ReadsEntriesCommentsAndBlankLines)
{
    // The last parentheses hold the line, so "(odd)" stays in the name. "%23" decodes to "#",
    // while "%zz" is no hex pair and stays. A later duplicate replaces the earlier one: dup.c goes
    // from 2 to 5, and dup2.c loses its limit.
    BaselineParse b = ParseBaseline("# known leaks\r\n"
                                    "\n"
                                    "   \t\n"
                                    "  # indented comment\n"
                                    "src/a.cpp(12)\n"
                                    "src/a.cpp(13) 4\r\n"
                                    "  dir with space/(odd) name.c(7)\t2  \r\r\n"
                                    "neg.c(-1) 0\n"
                                    "%23hash.c(3)\n"
                                    "%zz.c(1)\n"
                                    "dup.c(1) 2\ndup.c(1) 5\n"
                                    "dup2.c(1) 2\ndup2.c(1)\n"
                                    "(9)");
    ASSERT_TRUE(b.aErrors.empty()) << b.aErrors[0].nLine << ": " << b.aErrors[0].strMessage;
    const struct {
        const char* pszFile;
        std::int32_t nLine;
        std::optional<std::uint64_t> nMax;
    } aExpected[] = {
        {"src/a.cpp", 12, std::nullopt},
        {"src/a.cpp", 13, 4},
        {"dir with space/(odd) name.c", 7, 2},
        {"neg.c", -1, 0},
        {"#hash.c", 3, std::nullopt},
        {"%zz.c", 1, std::nullopt},
        {"dup.c", 1, 5},
        {"dup2.c", 1, std::nullopt},
        {"", 9, std::nullopt},
    };
    EXPECT_EQ(b.baseline.Size(), std::size(aExpected));
    for (const auto& e : aExpected) {
        SCOPED_TRACE(e.pszFile);
        const Allowance* a = b.baseline.Find(e.pszFile, e.nLine);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->nMaxBlocks, e.nMax);
    }
    EXPECT_EQ(b.baseline.Find("src/a.cpp", 14), nullptr);
}

TEST(Baseline, RejectsBadEntriesWithTheirLine)
{
    const char* const aBad[] = {"noparen.c",  "a.c(x)", "a.c(1) -2", "a.c(1) 2x", "a.c(99999999999)",
                                "a.c(1) 3 4", "a.c()",  "a.c(1",     "a.c 1) 2",  "a.c(1) 99999999999999999999"};
    for (const char* pszEntry : aBad) {
        SCOPED_TRACE(pszEntry);
        BaselineParse b = ParseBaseline(std::string("# header\nok.c(1)\n") + pszEntry + "\n");
        ASSERT_EQ(b.aErrors.size(), 1u);
        EXPECT_EQ(b.aErrors[0].nLine, 3u);
    }
}

Block MakeBlock(std::string strFile, std::int32_t nLine)
{
    Block b;
    b.strFile = std::move(strFile);
    b.nLine = nLine;
    b.nAddress = 0x1000; // not a null record: those stay out of baselines
    return b;
}

TEST(Baseline, WrittenBaselineRoundTrips)
{
    std::vector<Block> aBlocks;
    // Written raw, some of these would be misread: "#hash.c" as a comment, "%41.c" as "A.c", and "
    // lead.c" without its blank.
    const char* const aNames[] = {"src/a.cpp",    "#hash.c",           " lead.c", "\ttab.c",      "%41.c",
                                  "100% (x) y.c", "caf\xc3\xa9\xff.c", "",        "UNKNOWN FILE", "trail (2).c "};
    std::int32_t nLine = -2;
    for (const char* pszName : aNames) {
        for (int i = 0; i <= nLine % 3 + 2; ++i)
            aBlocks.push_back(MakeBlock(pszName, nLine));
        ++nLine;
    }
    Summary before = Summarize(aBlocks, nullptr);
    std::string strText = FormatBaseline(before, aBlocks);
    BaselineParse read = ParseBaseline(strText);
    ASSERT_TRUE(read.aErrors.empty()) << strText;
    EXPECT_EQ(read.baseline.Size(), before.aSites.size());
    Summary after = Summarize(aBlocks, &read.baseline);
    for (const Site& s : after.aSites) {
        EXPECT_EQ(s.status, SiteStatus::Known) << s.strFile;
        EXPECT_EQ(s.nAllowedBlocks, s.nBlocks) << s.strFile;
    }
    EXPECT_EQ(FormatBaseline(after, aBlocks), strText);

    // This site had two blocks (-1 % 3 + 2 = 1), so a third exceeds its written allowance and
    // makes it the one new site.
    aBlocks.push_back(MakeBlock("#hash.c", -1));
    Summary grown = Summarize(aBlocks, &read.baseline);
    EXPECT_EQ(grown.NewSites(), 1u);
}

} // namespace
} // namespace KAVRA::REPORT
