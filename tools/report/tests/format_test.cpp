#include <gtest/gtest.h>

#include "report/formats.h"
#include "json_check.h"
#include "report/parser.h"
#include "report/summary.h"

namespace kavra::report {
namespace {

const char kExample[] =
    "src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n"
    "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
    "de ad be ef \r\n"
    "src/main.cpp(42) Addr 0x00a1b000 size 3\r\n"
    "01 02 03 \r\n"
    "UNKNOWN FILE(0) Addr 0x00000040 size 0\r\n"
    "neg.c(-5) Addr 0x00007ff600000010 size -7\r\n";

struct Parsed {
    std::vector<Block> blocks;
    Summary summary;
};

Parsed parsed(const std::string& text, const char* baseline = nullptr) {
    Parsed p;
    ParseResult r = parse_report(text);
    EXPECT_TRUE(r.errors.empty());
    p.blocks = std::move(r.blocks);
    BaselineParse b;
    if (baseline) b = parse_baseline(baseline);
    p.summary = summarize(p.blocks, baseline ? &b.baseline : nullptr);
    return p;
}

std::string text_of(const Parsed& p, std::optional<std::size_t> dump = 64) {
    TextOptions options;
    options.dump_bytes = dump;
    return format_text(p.summary, p.blocks, options);
}

Block block_of(std::size_t size) {
    Block b;
    b.file = "big.c";
    b.line = 1;
    b.size = static_cast<std::int32_t>(size);
    for (std::size_t i = 0; i < size; ++i) b.data.push_back(static_cast<std::uint8_t>(0x30 + i));
    return b;
}

TEST(Text, ListsSitesWithPreview) {
    EXPECT_EQ(text_of(parsed(kExample)),
              "4 blocks, 23 bytes leaked at 3 sites\n"
              "src/main.cpp:42: 2 blocks, 23 bytes\n"
              "    first block 0x00a1b2c0, 20 bytes:\n"
              "    0000  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00  |Hello, world!...|\n"
              "    0010  de ad be ef                                      |....|\n"
              "UNKNOWN FILE:0: 1 block, 0 bytes\n"
              "neg.c:-5: 1 block, 0 bytes\n");
}

TEST(Text, DumpBytesLimitsThePreview) {
    Parsed p;
    p.blocks = {block_of(40)};
    p.summary = summarize(p.blocks, nullptr);
    std::string all = text_of(p, std::nullopt);
    EXPECT_NE(all.find("    0020  50 51 52 53 54 55 56 57 "), std::string::npos) << all;
    EXPECT_EQ(all.find("more byte"), std::string::npos);

    std::string four = text_of(p, 4);
    EXPECT_NE(four.find("    0000  30 31 32 33       "), std::string::npos) << four;
    EXPECT_NE(four.find("|0123|\n    ... 36 more bytes\n"), std::string::npos) << four;
    EXPECT_EQ(four.find("0010"), std::string::npos);

    EXPECT_EQ(text_of(p, 0), "1 block, 40 bytes leaked at 1 site\nbig.c:1: 1 block, 40 bytes\n");
    EXPECT_EQ(text_of(p, 64), all);
}

TEST(Text, MarksSitesAgainstTheBaseline) {
    std::string out = text_of(parsed(kExample, "src/main.cpp(42) 1\nUNKNOWN FILE(0)\n"), 0);
    EXPECT_EQ(out,
              "4 blocks, 23 bytes leaked at 3 sites (2 new, 1 known)\n"
              "src/main.cpp:42: 2 blocks, 23 bytes [new: baseline allows 1 block]\n"
              "UNKNOWN FILE:0: 1 block, 0 bytes [known]\n"
              "neg.c:-5: 1 block, 0 bytes [new]\n");
}

TEST(Text, EscapesControlBytesAndReportsNoLeaks) {
    EXPECT_EQ(text_of(parsed("a\x1b[2Jb\x7f.c(1) Addr 0x00000010 size 0\n")),
              "1 block, 0 bytes leaked at 1 site\na\\x1b[2Jb\\x7f.c:1: 1 block, 0 bytes\n");
    EXPECT_EQ(text_of(parsed("nothing leaked\n")), "no leaks\n");
}

json_check::Value parse_strict(const std::string& text) {
    std::string error;
    auto doc = json_check::parse(text, &error);
    if (!doc) ADD_FAILURE() << error << "\n" << text;
    return doc ? *doc : json_check::Value{};
}

TEST(Json, CarriesTotalsSitesAndBlockBytes) {
    Parsed p = parsed(kExample, "neg.c(-5)\n");
    json_check::Value doc = parse_strict(format_json(p.summary, p.blocks));
    const auto& totals = doc.at("totals");
    EXPECT_EQ(totals.at("blocks").as_int(), 4);
    EXPECT_EQ(totals.at("bytes").as_int(), 23);
    EXPECT_EQ(totals.at("sites").as_int(), 3);
    EXPECT_EQ(totals.at("new_sites").as_int(), 2);
    EXPECT_EQ(totals.at("known_sites").as_int(), 1);

    const auto& sites = doc.at("sites");
    ASSERT_EQ(sites.items.size(), 3u);
    const auto& main = sites.at(0);
    EXPECT_EQ(main.at("file").as_string(), "src/main.cpp");
    EXPECT_EQ(main.at("line").as_int(), 42);
    EXPECT_EQ(main.at("blocks").as_int(), 2);
    EXPECT_EQ(main.at("status").as_string(), "new");
    const auto& first = main.at("allocations").at(0);
    EXPECT_EQ(first.at("address").as_string(), "0x00a1b2c0");
    EXPECT_EQ(first.at("size").as_int(), 20);
    EXPECT_EQ(first.at("input_line").as_int(), 1);
    EXPECT_EQ(first.at("bytes").as_string(), "48656c6c6f2c20776f726c6421000000deadbeef");
    EXPECT_EQ(main.at("allocations").at(1).at("bytes").as_string(), "010203");

    const auto& neg = sites.at(2);
    EXPECT_EQ(neg.at("status").as_string(), "known");
    EXPECT_EQ(neg.at("allocations").at(0).at("size").as_int(), -7);
    EXPECT_EQ(neg.at("allocations").at(0).at("address").as_string(), "0x00007ff600000010");
    EXPECT_EQ(neg.at("allocations").at(0).at("bytes").as_string(), "");
}

TEST(Json, FileNamesBecomeValidStrings) {
    const struct {
        std::string file;
        std::string decoded;
    } cases[] = {
        {"plain.c", "plain.c"},
        {"q\"b\\s/.c", "q\"b\\s/.c"},
        {"tab\tcr\rx\x01\x1f.c", "tab\tcr\rx\x01\x1f.c"},
        {"caf\xc3\xa9\xf0\x9f\x98\x80.c", "caf\xc3\xa9\xf0\x9f\x98\x80.c"},
        {"latin\xe9.c", "latin\xc3\xa9.c"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"\xf0\x9f\x98", "\xc3\xb0\xc2\x9f\xc2\x98"},
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Parsed p = parsed(c.file + "(1) Addr 0x00000010 size 0\n");
        json_check::Value doc = parse_strict(format_json(p.summary, p.blocks));
        EXPECT_EQ(doc.at("sites").at(0).at("file").as_string(), c.decoded);
        json_check::Value sarif = parse_strict(format_sarif(p.summary, p.blocks));
        const std::string& text = sarif.at("runs").at(0).at("results").at(0).at("message").at("text").as_string();
        EXPECT_NE(text.find(c.decoded), std::string::npos);
    }
}

TEST(Json, EmptyReportIsAValidDocument) {
    Parsed p = parsed("");
    json_check::Value doc = parse_strict(format_json(p.summary, p.blocks));
    EXPECT_EQ(doc.at("totals").at("blocks").as_int(), 0);
    EXPECT_TRUE(doc.at("sites").items.empty());
    json_check::Value sarif = parse_strict(format_sarif(p.summary, p.blocks));
    EXPECT_TRUE(sarif.at("runs").at(0).at("results").items.empty());
}

const json_check::Value& result_for(const json_check::Value& results, const std::string& needle) {
    for (const auto& r : results.items) {
        if (r.at("message").at("text").as_string().find(needle) != std::string::npos) return r;
    }
    throw std::out_of_range("no result mentions " + needle);
}

TEST(Sarif, HasRequiredFieldsAndOneResultPerSite) {
    Parsed p = parsed(std::string(kExample) + "(3) Addr 0x00000020 size 0\nzero.c(0) Addr 0x00000010 size 0\n");
    json_check::Value doc = parse_strict(format_sarif(p.summary, p.blocks));
    EXPECT_EQ(doc.at("version").as_string(), "2.1.0");
    EXPECT_NE(doc.at("$schema").as_string().find("sarif-schema-2.1.0.json"), std::string::npos);
    const auto& run = doc.at("runs").at(0);
    const auto& driver = run.at("tool").at("driver");
    EXPECT_EQ(driver.at("name").as_string(), "kavra-report");
    const std::string& rule = driver.at("rules").at(0).at("id").as_string();

    const auto& results = run.at("results");
    ASSERT_EQ(results.items.size(), p.summary.sites.size());
    for (const auto& r : results.items) {
        EXPECT_EQ(r.at("ruleId").as_string(), rule);
        EXPECT_EQ(r.at("level").as_string(), "error");
        EXPECT_FALSE(r.at("message").at("text").as_string().empty());
        EXPECT_EQ(r.find("baselineState"), nullptr);
    }
    const auto& main = result_for(results, "src/main.cpp:42;");
    const auto& where = main.at("locations").at(0).at("physicalLocation");
    EXPECT_EQ(where.at("artifactLocation").at("uri").as_string(), "src/main.cpp");
    EXPECT_EQ(where.at("region").at("startLine").as_int(), 42);
    EXPECT_EQ(main.at("properties").at("bytes").as_int(), 23);

    for (std::string site : {"neg.c:-5", "zero.c:0"}) {
        const auto& at = result_for(results, site).at("locations").at(0).at("physicalLocation");
        EXPECT_EQ(at.at("artifactLocation").at("uri").as_string(), site.substr(0, site.find(':')));
        EXPECT_EQ(at.find("region"), nullptr) << site;
    }
    EXPECT_EQ(result_for(results, "UNKNOWN FILE:0").find("locations"), nullptr);
    EXPECT_EQ(result_for(results, "at :3;").find("locations"), nullptr);
}

TEST(Sarif, BaselineSetsStateAndLevel) {
    Parsed p = parsed(kExample, "src/main.cpp(42) 1\nUNKNOWN FILE(0)\n");
    json_check::Value doc = parse_strict(format_sarif(p.summary, p.blocks));
    const auto& results = doc.at("runs").at(0).at("results");
    const struct {
        const char* site;
        const char* level;
        const char* state;
    } cases[] = {
        {"src/main.cpp:42", "error", "updated"},
        {"UNKNOWN FILE:0", "note", "unchanged"},
        {"neg.c:-5", "error", "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        const auto& r = result_for(results, c.site);
        EXPECT_EQ(r.at("level").as_string(), c.level);
        EXPECT_EQ(r.at("baselineState").as_string(), c.state);
    }
}

TEST(Sarif, FileNamesBecomeUriReferences) {
    const struct {
        const char* file;
        const char* uri;
    } cases[] = {
        {"src/main.cpp", "src/main.cpp"},
        {"src\\win\\main.cpp", "src/win/main.cpp"},
        {"C:\\work\\a b.cpp", "file:///C:/work/a%20b.cpp"},
        {"/home/u/100%.c", "file:///home/u/100%25.c"},
        {"\\\\server\\share\\x.c", "file://server/share/x.c"},
        {"a:b/(x)#?.c", "a%3Ab/%28x%29%23%3F.c"},
        {"caf\xc3\xa9\xff.c", "caf%C3%A9%FF.c"},
        {"../up/~x_y-z.c", "../up/~x_y-z.c"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_uri(c.file), c.uri) << c.file;
}

// The null record of a correct program (a tracked resize to 0 bytes) is no leak: every
// format keeps it out of the leaks and the text names its sites apart.
TEST(NullRecords, ShownApartInEveryFormat) {
    const std::string nulls = "r.c(9) Addr 0x00000000 size 0\r\nq.c(2) Addr 0x00000000 size -1\r\n"
                              "r.c(9) Addr 0x0000000000000000 size 0\r\n";
    Parsed only = parsed(nulls);
    EXPECT_EQ(text_of(only), "no leaks\nzero-size requests answered with null: 3, at sites q.c:2, r.c:9 (2)\n");
    Parsed mixed = parsed(nulls + kExample);
    std::string text = text_of(mixed, 0);
    EXPECT_EQ(text.substr(0, text.find('\n')), "4 blocks, 23 bytes leaked at 3 sites");
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
              "zero-size requests answered with null: 3, at sites q.c:2, r.c:9 (2)\n");

    json_check::Value doc = parse_strict(format_json(mixed.summary, mixed.blocks));
    EXPECT_EQ(doc.at("totals").at("blocks").as_int(), 4);
    EXPECT_EQ(doc.at("null_records").at("blocks").as_int(), 3);
    EXPECT_EQ(doc.at("null_records").at("sites").at(1).at("file").as_string(), "r.c");
    EXPECT_EQ(doc.at("null_records").at("sites").at(1).at("blocks").as_int(), 2);
    json_check::Value sarif = parse_strict(format_sarif(mixed.summary, mixed.blocks));
    EXPECT_EQ(sarif.at("runs").at(0).at("results").items.size(), 3u);

    std::string many;
    for (int i = 0; i < 25; ++i) many += "m.c(" + std::to_string(i) + ") Addr 0x00000000 size 0\n";
    text = text_of(parsed(many));
    EXPECT_NE(text.find("m.c:19, and 5 more sites\n"), std::string::npos) << text;
}

TEST(Text, CutNameIsMarked) {
    Parsed p;
    p.blocks = {block_of(3)};
    p.blocks[0].name_cut = true;
    p.summary = summarize(p.blocks, nullptr);
    EXPECT_EQ(text_of(p, 0),
              "1 block, 3 bytes leaked at 1 site\nbig.c:1: 1 block, 3 bytes (file name cut by the library)\n");
}

}  // namespace
}  // namespace kavra::report
