#include <gtest/gtest.h>

#include "report/summary.h"

namespace kavra::report {
namespace {

Block block(std::string file, std::int32_t line, std::int32_t size) {
    Block b;
    b.file = std::move(file);
    b.line = line;
    b.size = size;
    b.address = 0x1000;
    b.data.assign(size > 0 ? static_cast<std::size_t>(size) : 0, 0x5a);
    return b;
}

std::vector<std::string> site_names(const Summary& s) {
    std::vector<std::string> names;
    for (const Site& site : s.sites) names.push_back(site.file + "(" + std::to_string(site.line) + ")");
    return names;
}

TEST(Summary, GroupsBySiteAndOrdersByBytesThenBlocksThenName) {
    std::vector<Block> blocks = {
        block("e.c", 5, 20), block("c.c", 3, 20), block("b.c", 2, 30), block("g.c", 9, 1),
        block("f.c", 1, 30), block("c.c", 3, -5), block("d.c", 4, 0),  block("g.c", 8, 1),
        block("a.c", 1, 10), block("a.c", 1, 10), block("a.c", 10, 1),
    };
    Summary s = summarize(blocks, nullptr);
    EXPECT_EQ(site_names(s), (std::vector<std::string>{"b.c(2)", "f.c(1)", "a.c(1)", "c.c(3)", "e.c(5)",
                                                       "a.c(10)", "g.c(8)", "g.c(9)", "d.c(4)"}));
    EXPECT_EQ(s.blocks, blocks.size());
    EXPECT_EQ(s.bytes, 20u + 20 + 30 + 1 + 30 + 1 + 10 + 10 + 1);
    const Site& c = s.sites[3];
    EXPECT_EQ(c.blocks, 2u);
    EXPECT_EQ(c.bytes, 20u);
    EXPECT_EQ(c.block_indices, (std::vector<std::size_t>{1, 5}));
    EXPECT_EQ(s.sites[8].bytes, 0u);
    EXPECT_EQ(s.new_sites(), s.sites.size());
}

TEST(Summary, BaselineDecidesWhichSitesFail) {
    std::vector<Block> blocks = {block("a.c", 1, 8), block("a.c", 1, 8), block("a.c", 1, 8)};
    const struct {
        const char* baseline;
        SiteStatus status;
    } cases[] = {
        {"", SiteStatus::New},
        {"a.c(2)\nb.c(1)\n", SiteStatus::New},
        {"a.c(1)\n", SiteStatus::Known},
        {"a.c(1) 3\n", SiteStatus::Known},
        {"a.c(1) 2\n", SiteStatus::Exceeded},
        {"a.c(1) 0\n", SiteStatus::Exceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseline);
        BaselineParse b = parse_baseline(c.baseline);
        ASSERT_TRUE(b.errors.empty());
        Summary s = summarize(blocks, &b.baseline);
        ASSERT_EQ(s.sites.size(), 1u);
        EXPECT_EQ(s.sites[0].status, c.status);
        EXPECT_EQ(s.new_sites(), c.status == SiteStatus::Known ? 0u : 1u);
    }
}

// Only address 0 with no size is a null record; a cut header's unknown address is not one.
TEST(Summary, NullRecordsStayApartUnlessCounted) {
    auto at = [](Block b, std::uint64_t address) {
        b.address = address;
        return b;
    };
    Block cut = at(block("long.c", 0, 0), 0);
    cut.name_cut = true;
    std::vector<Block> blocks = {
        at(block("z.c", 7, 0), 0),  at(block("a.c", 3, -1), 0), at(block("z.c", 7, 0), 0),
        at(block("a.c", 3, 0), 0x10), at(block("n.c", 1, 4), 0),  cut,
    };
    BaselineParse empty = parse_baseline("");
    Summary s = summarize(blocks, &empty.baseline);
    EXPECT_EQ(site_names(s), (std::vector<std::string>{"n.c(1)", "a.c(3)", "long.c(0)"}));
    EXPECT_EQ(s.blocks, 3u);
    EXPECT_EQ(s.bytes, 4u);
    EXPECT_EQ(s.null_blocks, 3u);
    ASSERT_EQ(s.null_sites.size(), 2u);
    EXPECT_EQ(s.null_sites[0].file, "a.c");
    EXPECT_EQ(s.null_sites[0].blocks, 1u);
    EXPECT_EQ(s.null_sites[1].file, "z.c");
    EXPECT_EQ(s.null_sites[1].blocks, 2u);
    EXPECT_EQ(s.new_sites(), 3u);

    Summary counted = summarize(blocks, &empty.baseline, true);
    EXPECT_EQ(counted.blocks, blocks.size());
    EXPECT_EQ(counted.null_blocks, 0u);
    EXPECT_TRUE(counted.null_sites.empty());
    EXPECT_EQ(counted.new_sites(), 4u);
}

}  // namespace
}  // namespace kavra::report
