#include <gtest/gtest.h>

#include <algorithm>

#include "report/cli.h"
#include "report_gen.h"

namespace kavra::report {
namespace {

TEST(Args, AcceptsDocumentedForms) {
    const struct {
        std::vector<std::string> args;
        Format format;
        std::optional<std::size_t> dump;
        std::string input, baseline, write;
        bool help;
    } cases[] = {
        {{}, Format::Text, 64, "", "", "", false},
        {{"--format", "json", "r.log"}, Format::Json, 64, "r.log", "", "", false},
        {{"--format=sarif", "-"}, Format::Sarif, 64, "-", "", "", false},
        {{"--dump-bytes", "all"}, Format::Text, std::nullopt, "", "", "", false},
        {{"--dump-bytes=0", "--dump-bytes", "128"}, Format::Text, 128, "", "", "", false},
        {{"--baseline", "b.txt", "--write-baseline=w.txt", "x"}, Format::Text, 64, "x", "b.txt", "w.txt", false},
        {{"./--odd-name"}, Format::Text, 64, "./--odd-name", "", "", false},
        {{"-h"}, Format::Text, 64, "", "", "", true},
    };
    for (const auto& c : cases) {
        ParsedArgs p = parse_args(c.args);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.options.format, c.format);
        EXPECT_EQ(p.options.dump_bytes, c.dump);
        EXPECT_EQ(p.options.input, c.input);
        EXPECT_EQ(p.options.baseline, c.baseline);
        EXPECT_EQ(p.options.write_baseline, c.write);
        EXPECT_EQ(p.options.help, c.help);
    }
}

TEST(Args, RejectsBadUsage) {
    const std::vector<std::string> cases[] = {
        {"--bogus"},         {"-x"},          {"--format", "xml"}, {"--format"},
        {"--dump-bytes=-1"}, {"--dump-bytes", "ten"}, {"--dump-bytes="}, {"a.log", "b.log"},
        {"--baseline"},
    };
    for (const auto& args : cases) EXPECT_NE(parse_args(args).error, "") << args[0];
}

RunOutput run(const std::string& report, const std::string* baseline = nullptr,
              const Options& options = Options{}) {
    RunInput input;
    input.report = report;
    input.report_name = "leaks.log";
    input.baseline_text = baseline;
    input.baseline_name = "known.txt";
    return run_report(options, input);
}

const std::string kLeak = "a.c(3) Addr 0x00001000 size 2\r\n61 62 \r\nb.c(4) Addr 0x00000100 size 0\r\n";

TEST(Run, ExitStatusFollowsLeaksAndBaseline) {
    const std::string none = "", all = "a.c(3)\nb.c(4) 1\n", tight = "a.c(3)\nb.c(4) 0\n", partial = "a.c(3)\n";
    const struct {
        const char* what;
        std::string report;
        const std::string* baseline;
        int status;
    } cases[] = {
        {"empty input", "", nullptr, kExitClean},
        {"only program output", "hello\nworld\n", nullptr, kExitClean},
        {"leaks", kLeak, nullptr, kExitNewLeaks},
        {"leaks, empty baseline", kLeak, &none, kExitNewLeaks},
        {"all known", kLeak, &all, kExitClean},
        {"over the count", kLeak, &tight, kExitNewLeaks},
        {"one site new", kLeak, &partial, kExitNewLeaks},
        {"cut-off report", kLeak.substr(0, 35), &all, kExitBadInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOutput r = run(c.report, c.baseline);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.empty(), c.status != kExitBadInput) << r.err;
        EXPECT_EQ(r.out.empty(), c.status == kExitBadInput) << r.out;
    }
}

TEST(Run, ErrorsNameTheInputAndLine) {
    RunOutput r = run("ok\na.c(3) Addr 0x00001000 size 2\r\n61 \r\n");
    EXPECT_EQ(r.err, "leaks.log:3: error: hex row has 1 value, expected 2\n");

    const std::string baseline = "a.c(3)\nbroken\n";
    r = run(kLeak, &baseline);
    EXPECT_EQ(r.status, kExitBadInput);
    EXPECT_EQ(r.err, "known.txt:2: error: expected file(line) with an optional block count\n");
    EXPECT_TRUE(r.out.empty());
}

TEST(Run, LimitsTheNumberOfErrorsShown) {
    std::string report;
    for (int i = 0; i < 30; ++i) report += "text\n61 62 \n";
    RunOutput r = run(report);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 21);
    EXPECT_NE(r.err.find("leaks.log:2: error: hex row without a header"), std::string::npos);
    EXPECT_NE(r.err.find("leaks.log: 10 more errors\n"), std::string::npos) << r.err;
}

TEST(Run, WrittenBaselineMakesTheNextRunClean) {
    Options options;
    options.write_baseline = "new.txt";
    std::string report = test::bulk_report(50, 8, 7);
    RunOutput first = run(report, nullptr, options);
    EXPECT_EQ(first.status, kExitNewLeaks);
    ASSERT_TRUE(first.new_baseline);
    RunOutput second = run(report, &*first.new_baseline);
    EXPECT_EQ(second.status, kExitClean) << second.out;
    EXPECT_FALSE(run(report).new_baseline);
}

TEST(Run, FormatOptionSelectsTheWriter) {
    Options options;
    options.format = Format::Json;
    EXPECT_EQ(run(kLeak, nullptr, options).out.rfind("{\n  \"tool\": \"kavra-report\"", 0), 0u);
    options.format = Format::Sarif;
    EXPECT_NE(run(kLeak, nullptr, options).out.find("\"version\": \"2.1.0\""), std::string::npos);
}

}  // namespace
}  // namespace kavra::report
