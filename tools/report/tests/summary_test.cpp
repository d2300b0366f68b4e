// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

// The nonzero address keeps blocks of size zero or less from counting as null records; tests that
// want those overwrite it.
Block MakeBlock(std::string strFile, std::int32_t nLine, std::int32_t nSize)
{
    Block b;
    b.strFile = std::move(strFile);
    b.nLine = nLine;
    b.nSize = nSize;
    b.nAddress = 0x1000;
    // A negative size stays in nSize but gets no data, since casting it to size_t would ask for a
    // huge buffer.
    b.abData.assign(nSize > 0 ? static_cast<std::size_t>(nSize) : 0, 0x5a);
    return b;
}

std::vector<std::string> SiteNames(const Summary& s)
{
    std::vector<std::string> astrNames;
    for (const Site& site : s.aSites)
        astrNames.push_back(site.strFile + "(" + std::to_string(site.nLine) + ")");
    return astrNames;
}

TEST(Summary, GroupsBySiteAndOrdersByBytesThenBlocksThenName)
{
    // Each tie-break is hit. b.c and f.c tie at 30 bytes and one block, so the name decides.
    // a.c(1), c.c and e.c tie at 20 bytes, and e.c comes last with one block against two. g.c(8)
    // precedes g.c(9) by line.
    std::vector<Block> aBlocks = {
        MakeBlock("e.c", 5, 20), MakeBlock("c.c", 3, 20), MakeBlock("b.c", 2, 30), MakeBlock("g.c", 9, 1),
        MakeBlock("f.c", 1, 30), MakeBlock("c.c", 3, -5), MakeBlock("d.c", 4, 0),  MakeBlock("g.c", 8, 1),
        MakeBlock("a.c", 1, 10), MakeBlock("a.c", 1, 10), MakeBlock("a.c", 10, 1),
    };
    Summary s = Summarize(aBlocks, nullptr);
    EXPECT_EQ(SiteNames(s), (std::vector<std::string>{"b.c(2)", "f.c(1)", "a.c(1)", "c.c(3)", "e.c(5)", "a.c(10)",
                                                      "g.c(8)", "g.c(9)", "d.c(4)"}));
    EXPECT_EQ(s.nBlocks, aBlocks.size());
    // The blocks of size -5 and 0 are missing from this sum: they count as blocks but add no
    // bytes.
    EXPECT_EQ(s.nBytes, 20u + 20 + 30 + 1 + 30 + 1 + 10 + 10 + 1);
    const Site& c = s.aSites[3];
    EXPECT_EQ(c.nBlocks, 2u);
    EXPECT_EQ(c.nBytes, 20u);
    // Indices refer to positions in the input vector, in input order, not to the sorted sites.
    EXPECT_EQ(c.anBlockIndices, (std::vector<std::size_t>{1, 5}));
    EXPECT_EQ(s.aSites[8].nBytes, 0u);
    // Without a baseline, every site counts as new.
    EXPECT_EQ(s.NewSites(), s.aSites.size());
}

TEST(Summary, BaselineDecidesWhichSitesFail)
{
    // Three blocks at one site, so a baseline entry allowing 3 still covers it and one allowing 2
    // is exceeded. An entry with no number covers any count, and one for another line of the same
    // file does not match.
    std::vector<Block> aBlocks = {MakeBlock("a.c", 1, 8), MakeBlock("a.c", 1, 8), MakeBlock("a.c", 1, 8)};
    const struct {
        const char* pszBaseline;
        SiteStatus status;
    } aCases[] = {
        {"", SiteStatus::New},
        {"a.c(2)\nb.c(1)\n", SiteStatus::New},
        {"a.c(1)\n", SiteStatus::Known},
        {"a.c(1) 3\n", SiteStatus::Known},
        {"a.c(1) 2\n", SiteStatus::Exceeded},
        {"a.c(1) 0\n", SiteStatus::Exceeded},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszBaseline);
        BaselineParse b = ParseBaseline(c.pszBaseline);
        ASSERT_TRUE(b.aErrors.empty());
        Summary s = Summarize(aBlocks, &b.baseline);
        ASSERT_EQ(s.aSites.size(), 1u);
        EXPECT_EQ(s.aSites[0].status, c.status);
        // NewSites() counts exceeded sites as well as new ones.
        EXPECT_EQ(s.NewSites(), c.status == SiteStatus::Known ? 0u : 1u);
    }
}

// Only address 0 with no size is a null record; a cut header's unknown address is not one.
TEST(Summary, NullRecordsStayApartUnlessCounted)
{
    auto at = [](Block b, std::uint64_t nAddress) {
        b.nAddress = nAddress;
        return b;
    };
    // Address and size are both zero here, so bNameCut alone keeps this block from being a null
    // record.
    Block cut = at(MakeBlock("long.c", 0, 0), 0);
    cut.bNameCut = true;
    // The first three are null records, and a negative size qualifies like zero. The other a.c
    // block has an address and n.c has a size, so both stay in the main list.
    std::vector<Block> aBlocks = {
        at(MakeBlock("z.c", 7, 0), 0),    at(MakeBlock("a.c", 3, -1), 0), at(MakeBlock("z.c", 7, 0), 0),
        at(MakeBlock("a.c", 3, 0), 0x10), at(MakeBlock("n.c", 1, 4), 0),  cut,
    };
    BaselineParse empty = ParseBaseline("");
    Summary s = Summarize(aBlocks, &empty.baseline);
    // a.c(3) is listed here for its block at 0x10 and again among the null sites for its null
    // record.
    EXPECT_EQ(SiteNames(s), (std::vector<std::string>{"n.c(1)", "a.c(3)", "long.c(0)"}));
    EXPECT_EQ(s.nBlocks, 3u);
    EXPECT_EQ(s.nBytes, 4u);
    EXPECT_EQ(s.nNullBlocks, 3u);
    ASSERT_EQ(s.aNullSites.size(), 2u);
    // Null sites follow name order here: a.c with one block precedes z.c with two, though both
    // have zero bytes.
    EXPECT_EQ(s.aNullSites[0].strFile, "a.c");
    EXPECT_EQ(s.aNullSites[0].nBlocks, 1u);
    EXPECT_EQ(s.aNullSites[1].strFile, "z.c");
    EXPECT_EQ(s.aNullSites[1].nBlocks, 2u);
    // Null sites are left out of this count.
    EXPECT_EQ(s.NewSites(), 3u);

    Summary counted = Summarize(aBlocks, &empty.baseline, true);
    EXPECT_EQ(counted.nBlocks, aBlocks.size());
    EXPECT_EQ(counted.nNullBlocks, 0u);
    EXPECT_TRUE(counted.aNullSites.empty());
    // Counting null records adds only z.c(7) as a site, because the null a.c(3) record joins the
    // site already there.
    EXPECT_EQ(counted.NewSites(), 4u);
}

} // namespace
} // namespace KAVRA::REPORT
