// A report of 100,000 blocks, with few sites and with one site per block, is read whole and
// every output counts every block. How fast that goes is measured in bench/ (report_speed).
#include <gtest/gtest.h>

#include <string>

#include "report/formats.h"
#include "report/parser.h"
#include "report/summary.h"
#include "report_gen.h"

namespace kavra::report {
namespace {

TEST(Scale, HundredThousandBlocksAreReadAndCountedWhole) {
    for (std::size_t sites : {std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(sites);
        const std::string report = test::bulk_report(100000, 64, sites);
        ParseResult parsed = parse_report(report);
        ASSERT_TRUE(parsed.errors.empty());
        ASSERT_EQ(parsed.blocks.size(), 100000u);
        Summary summary = summarize(parsed.blocks, nullptr);
        EXPECT_EQ(summary.blocks, 100000u);
        EXPECT_EQ(summary.bytes, 6400000u);
        EXPECT_EQ(summary.sites.size(), sites);

        const std::string text = format_text(summary, parsed.blocks, TextOptions{});
        const std::string line = "100000 blocks, 6400000 bytes leaked at " + std::to_string(sites) + " sites\n";
        EXPECT_EQ(text.compare(0, line.size(), line), 0) << text.substr(0, 200);
        const std::string json = format_json(summary, parsed.blocks);
        EXPECT_NE(json.find("\"totals\": {\"blocks\": 100000, \"bytes\": 6400000"), std::string::npos)
            << json.substr(0, 200);
    }
}

}  // namespace
}  // namespace kavra::report
