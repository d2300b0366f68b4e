#include <gtest/gtest.h>

#include "report/baseline.h"
#include "report/summary.h"

namespace kavra::report {
namespace {

TEST(Baseline, ReadsEntriesCommentsAndBlankLines) {
    BaselineParse b = parse_baseline(
        "# known leaks\r\n"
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
    ASSERT_TRUE(b.errors.empty()) << b.errors[0].line << ": " << b.errors[0].message;
    const struct {
        const char* file;
        std::int32_t line;
        std::optional<std::uint64_t> max;
    } expected[] = {
        {"src/a.cpp", 12, std::nullopt}, {"src/a.cpp", 13, 4},   {"dir with space/(odd) name.c", 7, 2},
        {"neg.c", -1, 0},                {"#hash.c", 3, std::nullopt}, {"%zz.c", 1, std::nullopt},
        {"dup.c", 1, 5},                 {"dup2.c", 1, std::nullopt},  {"", 9, std::nullopt},
    };
    EXPECT_EQ(b.baseline.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        const Allowance* a = b.baseline.find(e.file, e.line);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->max_blocks, e.max);
    }
    EXPECT_EQ(b.baseline.find("src/a.cpp", 14), nullptr);
}

TEST(Baseline, RejectsBadEntriesWithTheirLine) {
    const char* const bad[] = {"noparen.c", "a.c(x)",  "a.c(1) -2",  "a.c(1) 2x", "a.c(99999999999)",
                               "a.c(1) 3 4", "a.c()", "a.c(1",      "a.c 1) 2",  "a.c(1) 99999999999999999999"};
    for (const char* entry : bad) {
        SCOPED_TRACE(entry);
        BaselineParse b = parse_baseline(std::string("# header\nok.c(1)\n") + entry + "\n");
        ASSERT_EQ(b.errors.size(), 1u);
        EXPECT_EQ(b.errors[0].line, 3u);
    }
}

Block block(std::string file, std::int32_t line) {
    Block b;
    b.file = std::move(file);
    b.line = line;
    b.address = 0x1000;  // not a null record: those stay out of baselines
    return b;
}

TEST(Baseline, WrittenBaselineRoundTrips) {
    std::vector<Block> blocks;
    const char* const names[] = {"src/a.cpp", "#hash.c", " lead.c", "\ttab.c", "%41.c", "100% (x) y.c",
                                 "caf\xc3\xa9\xff.c", "", "UNKNOWN FILE", "trail (2).c "};
    std::int32_t line = -2;
    for (const char* name : names) {
        for (int i = 0; i <= line % 3 + 2; ++i) blocks.push_back(block(name, line));
        ++line;
    }
    Summary before = summarize(blocks, nullptr);
    std::string text = write_baseline(before);
    BaselineParse read = parse_baseline(text);
    ASSERT_TRUE(read.errors.empty()) << text;
    EXPECT_EQ(read.baseline.size(), before.sites.size());
    Summary after = summarize(blocks, &read.baseline);
    for (const Site& s : after.sites) {
        EXPECT_EQ(s.status, SiteStatus::Known) << s.file;
        EXPECT_EQ(s.allowed_blocks, s.blocks) << s.file;
    }
    EXPECT_EQ(write_baseline(after), text);

    blocks.push_back(block("#hash.c", -1));
    Summary grown = summarize(blocks, &read.baseline);
    EXPECT_EQ(grown.new_sites(), 1u);
}

}  // namespace
}  // namespace kavra::report
