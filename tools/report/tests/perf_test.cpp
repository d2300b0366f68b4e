/*
 * Times the report pipeline on a generated report of 100,000 blocks, once with 1,000 sites and
 * once with one site per block. Parsing, summarizing and text output share one measurement; JSON
 * output reuses the same summary and blocks and gets its own. Both times must stay under a limit
 * that depends on how the test was built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "report/formats.h"
#include "report/parser.h"
#include "report_gen.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVRA_REPORT_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature call needs its own nested #if, because a preprocessor that lacks it could not
// parse the call even behind a defined() check on the same line.
#define KAVRA_REPORT_INSTRUMENTED 1
#endif
#endif

#if defined(__OPTIMIZE__) && !defined(KAVRA_REPORT_INSTRUMENTED)
constexpr double kLimitSeconds = 1.0;
#else
// Unoptimized and sanitizer builds run several times slower; this still
// catches anything worse than linear.
constexpr double kLimitSeconds = 10.0;
#endif

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Speed, HundredThousandBlocksInWellUnderASecond)
{
    for (std::size_t nSites : {std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(nSites);
        // Built before the clock starts, so generating the input is not timed.
        const std::string strReport = GEN::BulkReport(100000, 64, nSites);
        auto start = std::chrono::steady_clock::now();
        ParseResult parsed = ParseReport(strReport);
        Summary summary = Summarize(parsed.aBlocks, nullptr);
        std::string strText = FormatText(summary, parsed.aBlocks, TextOptions{});
        double dTextSeconds = SecondsSince(start);
        start = std::chrono::steady_clock::now();
        std::string strJson = FormatJson(summary, parsed.aBlocks);
        double dJsonSeconds = SecondsSince(start);

        // Checked only after both timings are taken, so the assertions add nothing to them.
        ASSERT_TRUE(parsed.aErrors.empty());
        EXPECT_EQ(summary.nBlocks, 100000u);
        EXPECT_EQ(summary.nBytes, 6400000u);
        EXPECT_EQ(summary.aSites.size(), nSites);
        std::printf("[ timing   ] %zu sites, %.1f MB: parse+summary+text %.0f ms, json %.0f ms\n", nSites,
                    static_cast<double>(strReport.size()) / 1e6, dTextSeconds * 1e3, dJsonSeconds * 1e3);
        EXPECT_LT(dTextSeconds, kLimitSeconds);
        EXPECT_LT(dJsonSeconds, kLimitSeconds);
    }
}

} // namespace
} // namespace KAVRA::REPORT
