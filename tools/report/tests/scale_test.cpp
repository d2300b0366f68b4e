// SPDX-License-Identifier: MIT
// A report of 100,000 blocks, with few sites and with one site per block, is read whole and
// every output counts every block. How fast that goes is measured in bench/ (report_speed).
#include <gtest/gtest.h>

#include <string>

#include "report/formats.h"
#include "report/parser.h"
#include "report/summary.h"
#include "support/report_gen.h"

namespace KAVRA::REPORT {
namespace {

TEST(Scale, HundredThousandBlocksAreReadAndCountedWhole)
{
    for (std::size_t nSites : {std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(nSites);
        const std::string strReport = GEN::BulkReport(100000, 64, nSites);
        ParseResult parsed = ParseReport(strReport);
        ASSERT_TRUE(parsed.aErrors.empty());
        ASSERT_EQ(parsed.aBlocks.size(), 100000u);
        Summary summary = Summarize(parsed.aBlocks, nullptr);
        EXPECT_EQ(summary.nBlocks, 100000u);
        EXPECT_EQ(summary.nBytes, 6400000u);
        EXPECT_EQ(summary.aSites.size(), nSites);

        const std::string strText = FormatText(summary, parsed.aBlocks, WriterOptions{});
        const std::string strLine = "100000 blocks, 6400000 bytes leaked at " + std::to_string(nSites) + " sites\n";
        EXPECT_EQ(strText.compare(0, strLine.size(), strLine), 0) << strText.substr(0, 200);
        const std::string strJson = FormatJson(summary, parsed.aBlocks);
        EXPECT_NE(strJson.find("\"totals\": {\"blocks\": 100000, \"bytes\": 6400000"), std::string::npos)
            << strJson.substr(0, 200);
    }
}

} // namespace
} // namespace KAVRA::REPORT
