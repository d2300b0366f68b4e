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

TEST(Args, ProgramAfterDoubleDashTakesEverythingAfterIt) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> program;
        std::string prefix;
        bool count_null, version;
    } cases[] = {
        {{"--", "./host", "--format", "x"}, {"./host", "--format", "x"}, "", false, false},
        {{"--count-null", "--path-prefix", "/src", "--", "h"}, {"h"}, "/src", true, false},
        {{"--path-prefix=C:\\w", "--", "--", "-h"}, {"--", "-h"}, "C:\\w", false, false},
        {{"--version"}, {}, "", false, true},
    };
    for (const auto& c : cases) {
        ParsedArgs p = parse_args(c.args);
        ASSERT_EQ(p.error, "") << c.args[0];
        EXPECT_EQ(p.options.program, c.program);
        EXPECT_EQ(p.options.path_prefix, c.prefix);
        EXPECT_EQ(p.options.count_null, c.count_null);
        EXPECT_EQ(p.options.version, c.version);
        EXPECT_FALSE(p.options.help);
    }
}

TEST(Args, RejectsBadUsage) {
    const std::vector<std::string> cases[] = {
        {"--bogus"},         {"-x"},          {"--format", "xml"}, {"--format"},
        {"--dump-bytes=-1"}, {"--dump-bytes", "ten"}, {"--dump-bytes="}, {"a.log", "b.log"},
        {"--baseline"},      {"--"},          {"r.log", "--", "host"}, {"--path-prefix"},
        {"--count-null=1"},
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
        {"cut inside the last header", kLeak.substr(0, kLeak.size() - 12), &all, kExitBadInput},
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

TEST(Run, NullRecordsPassUnlessCounted) {
    const std::string resized_to_zero = "app.c(12) Addr 0x00000000 size 0\r\n";
    Options counting;
    counting.count_null = true;
    const std::string none = "";
    const struct {
        const char* what;
        std::string report;
        const Options* options;
        const std::string* baseline;
        int status;
    } cases[] = {
        {"null record alone", resized_to_zero, nullptr, nullptr, kExitClean},
        {"null record, empty baseline", resized_to_zero, nullptr, &none, kExitClean},
        {"null record counted", resized_to_zero, &counting, nullptr, kExitNewLeaks},
        {"null record beside a leak", resized_to_zero + kLeak, nullptr, nullptr, kExitNewLeaks},
        {"not at address 0", "app.c(12) Addr 0x00000010 size 0\r\n", nullptr, nullptr, kExitNewLeaks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOutput r = run(c.report, c.baseline, c.options ? *c.options : Options{});
        EXPECT_EQ(r.status, c.status) << r.out;
    }
    Options write;
    write.write_baseline = "w.txt";
    RunOutput r = run(resized_to_zero, nullptr, write);
    ASSERT_TRUE(r.new_baseline);
    EXPECT_EQ(r.new_baseline->find("app.c"), std::string::npos) << *r.new_baseline;
}

TEST(Run, CutHeaderWarnsAndKeepsEveryOtherLeak) {
    std::string report = std::string(5000, 'n').substr(0, 4095) + "61 62 \r\n" + kLeak;
    RunOutput r = run(report);
    EXPECT_EQ(r.status, kExitNewLeaks);
    EXPECT_EQ(r.err, "leaks.log:1: warning: header cut at 4095 bytes (file name too long for the library's "
                     "buffer); its site is read with the name cut\n");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "3 blocks, 4 bytes leaked at 3 sites") << r.out;
    EXPECT_EQ(r.records, 3u);
}

TEST(Run, PathPrefixMakesSitesRelative) {
    const struct {
        const char* file;
        const char* prefix;
        const char* shown;
    } cases[] = {
        {"/src/proj/a.c", "/src/proj", "a.c"},
        {"/src/proj/a.c", "/src/proj/", "a.c"},
        {"/src/proj/sub/a.c", "/src/proj", "sub/a.c"},
        {"/src/project/a.c", "/src/proj", "/src/project/a.c"},
        {"C:\\w\\p\\a.c", "C:/w/p", "a.c"},
        {"C:\\w\\p\\d\\a.c", "C:\\w\\p\\", "d\\a.c"},
        {"c:\\w\\p\\a.c", "C:\\w\\p", "c:\\w\\p\\a.c"},
        {"/src/proj", "/src/proj", "/src/proj"},
        {"rel/a.c", "/src", "rel/a.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Options options;
        options.path_prefix = c.prefix;
        options.dump_bytes = 0;
        RunOutput r = run(std::string(c.file) + "(3) Addr 0x00001000 size 1\r\n61 \r\n", nullptr, options);
        EXPECT_EQ(r.out, "1 block, 1 byte leaked at 1 site\n" + std::string(c.shown) + ":3: 1 block, 1 byte\n");
    }
    // Baselines name the sites as they are shown.
    Options options;
    options.path_prefix = "/src";
    const std::string baseline = "a.c(3)\n";
    EXPECT_EQ(run("/src/a.c(3) Addr 0x00001000 size 0\r\n", &baseline, options).status, kExitClean);
}

}  // namespace
}  // namespace kavra::report
