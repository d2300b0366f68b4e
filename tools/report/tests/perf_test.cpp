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

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Speed, HundredThousandBlocksInWellUnderASecond)
{
    for (std::size_t sites : {std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(sites);
        const std::string report = GEN::bulk_report(100000, 64, sites);
        auto start = std::chrono::steady_clock::now();
        ParseResult parsed = parse_report(report);
        Summary summary = summarize(parsed.blocks, nullptr);
        std::string text = format_text(summary, parsed.blocks, TextOptions{});
        double text_seconds = seconds_since(start);
        start = std::chrono::steady_clock::now();
        std::string json = format_json(summary, parsed.blocks);
        double json_seconds = seconds_since(start);

        ASSERT_TRUE(parsed.errors.empty());
        EXPECT_EQ(summary.blocks, 100000u);
        EXPECT_EQ(summary.bytes, 6400000u);
        EXPECT_EQ(summary.sites.size(), sites);
        std::printf("[ timing   ] %zu sites, %.1f MB: parse+summary+text %.0f ms, json %.0f ms\n", sites,
                    static_cast<double>(report.size()) / 1e6, text_seconds * 1e3, json_seconds * 1e3);
        EXPECT_LT(text_seconds, kLimitSeconds);
        EXPECT_LT(json_seconds, kLimitSeconds);
    }
}

} // namespace
} // namespace KAVRA::REPORT
