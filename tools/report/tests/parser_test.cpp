#include <gtest/gtest.h>

#include <random>
#include <string>

#include "report/parser.h"
#include "report_gen.h"
#include "report/summary.h"

namespace kavra::report {
namespace {

using test::leak;
using test::LeakRecord;
using test::record_text;
using test::report_text;

const char kExample[] =
    "src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n"
    "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
    "de ad be ef \r\n"
    "UNKNOWN FILE(0) Addr 0x00000000 size 0\r\n";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
        s.replace(at, from.size(), to);
    }
    return s;
}

void expect_example_blocks(const ParseResult& r) {
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].line << ": " << r.errors[0].message;
    ASSERT_EQ(r.blocks.size(), 2u);
    const Block& a = r.blocks[0];
    EXPECT_EQ(a.file, "src/main.cpp");
    EXPECT_EQ(a.line, 42);
    EXPECT_EQ(a.address, 0x00a1b2c0u);
    EXPECT_EQ(a.size, 20);
    std::vector<std::uint8_t> data{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r',
                                   'l', 'd', '!', 0,   0,   0,   0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(a.data, data);
    const Block& b = r.blocks[1];
    EXPECT_EQ(b.file, "UNKNOWN FILE");
    EXPECT_EQ(b.size, 0);
    EXPECT_TRUE(b.data.empty());
}

struct HeaderCase {
    std::string line;
    HeaderStatus status;
    std::string file;
    std::int32_t number;
    std::uint64_t address;
    int digits;
    std::int32_t size;
};

TEST(Header, IsReadFromTheEndOfTheLine) {
    const HeaderCase cases[] = {
        {"src/main.cpp(42) Addr 0x00a1b2c0 size 20", HeaderStatus::Ok, "src/main.cpp", 42, 0xa1b2c0, 8, 20},
        {"UNKNOWN FILE(0) Addr 0x00000000 size 0", HeaderStatus::Ok, "UNKNOWN FILE", 0, 0, 8, 0},
        {"(7) Addr 0x00000010 size -4", HeaderStatus::Ok, "", 7, 0x10, 8, -4},
        {"a b (c)(-3) Addr 0x00007ff6a1b2c3d0 size 5", HeaderStatus::Ok, "a b (c)", -3,
         0x7ff6a1b2c3d0, 16, 5},
        {"x(3) Addr 0x00000001 size 5(7) Addr 0x7ff6a1b2c3d0 size 2", HeaderStatus::Ok,
         "x(3) Addr 0x00000001 size 5", 7, 0x7ff6a1b2c3d0, 12, 2},
        {"100%d\xe9\xff(1) Addr 0xffffffff size 2147483647", HeaderStatus::Ok, "100%d\xe9\xff", 1,
         0xffffffff, 8, 2147483647},
        {"f(-2147483648) Addr 0xffffffffffffffff size -2147483648", HeaderStatus::Ok, "f", INT32_MIN,
         0xffffffffffffffff, 16, INT32_MIN},
        {"f(2147483648) Addr 0x00a1b2c0 size 1", HeaderStatus::OutOfRange, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00a1b2c0 size 99999999999", HeaderStatus::OutOfRange, "", 0, 0, 0, 0},
        {"f(1) Addr 0x0000001 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00000000000000001 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00A1B2C0 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00a1b2c0 size ", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00a1b2c0 size 2 and more", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00a1b2c0 size +2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1) Addr 0x00a1b2c0 size 2\r", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f 1) Addr 0x00a1b2c0 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f() Addr 0x00a1b2c0 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(1)  Addr 0x00a1b2c0 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"f(--1) Addr 0x00a1b2c0 size 2", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
        {"", HeaderStatus::NotHeader, "", 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.line);
        HeaderMatch m = match_header(c.line);
        ASSERT_EQ(m.status, c.status);
        if (c.status != HeaderStatus::Ok) continue;
        EXPECT_EQ(m.header.file, c.file);
        EXPECT_EQ(m.header.line, c.number);
        EXPECT_EQ(m.header.address, c.address);
        EXPECT_EQ(m.header.address_digits, c.digits);
        EXPECT_EQ(m.header.size, c.size);
    }
}

TEST(Row, ShapeIsClassified) {
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "a0 ";
    const struct {
        std::string line;
        RowKind kind;
        std::size_t values;
    } cases[] = {
        {"41 42 43 ", RowKind::Valid, 3},
        {sixteen, RowKind::Valid, 16},
        {"00 ", RowKind::Valid, 1},
        {"41 42 43", RowKind::NoTrailingSpace, 3},
        {"41 4g ", RowKind::BadDigits, 2},
        {"41 4A ", RowKind::BadDigits, 2},
        {"41  42 ", RowKind::NotRow, 0},
        {"4 ", RowKind::NotRow, 0},
        {"hello world", RowKind::NotRow, 0},
        {"", RowKind::NotRow, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RowShape shape = scan_row(c.line);
        EXPECT_EQ(shape.kind, c.kind);
        if (c.kind != RowKind::NotRow) {
            EXPECT_EQ(shape.values, c.values);
        }
    }
}

TEST(Report, AcceptsEveryLineEnding) {
    std::string crlf = kExample;
    const std::string variants[] = {
        crlf,
        replace_all(crlf, "\r\n", "\n"),
        replace_all(crlf, "\r\n", "\r\r\n"),
        crlf + "program output without a line end",
    };
    for (const std::string& text : variants) {
        SCOPED_TRACE(text);
        expect_example_blocks(parse_report(text));
    }
}

TEST(Report, IgnoresOtherOutputBetweenRecords) {
    std::string example = kExample;
    std::size_t second = example.find("UNKNOWN");
    std::string text = "starting up\n"
                       "Addr 0x00a1b2c0 size 20 mentioned in a log line\r\n"
                       "\n" +
                       example.substr(0, second) + "[info] done (2) items\n" + example.substr(second) +
                       "exit code 0\n";
    ParseResult r = parse_report(text);
    expect_example_blocks(r);
    EXPECT_EQ(r.blocks[0].input_line, 4u);
    EXPECT_EQ(r.blocks[1].input_line, 8u);
}

TEST(Report, RowsFollowTheBlockSize) {
    for (std::int32_t size : {1, 15, 16, 17, 32, 33, 100}) {
        SCOPED_TRACE(size);
        LeakRecord rec = leak("f.c", 1, 0x1000, size);
        ParseResult r = parse_report(report_text({rec, leak("g.c", 2, 0x10, 0)}));
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        ASSERT_EQ(r.blocks.size(), 2u);
        EXPECT_EQ(r.blocks[0].data, rec.data);
    }
}

bool same_block(const Block& b, const LeakRecord& s) {
    return b.file == s.file && b.line == s.line && b.address == s.address && b.size == s.size &&
           b.data == s.data;
}

// A leak whose header, before its CR LF, is `length` bytes long.
LeakRecord leak_with_header(std::size_t length, std::int32_t size) {
    LeakRecord rec = leak("", 3, 0x2000, size);
    std::size_t rest = test::header_text(rec).size() - 2;
    rec.file = "dir/" + std::string(length - rest - 6, 'n') + ".c";
    return rec;
}

struct MalformedCase {
    const char* what;
    std::string text;
    std::size_t line;
    const char* message;
};

TEST(Report, MalformedInputIsReportedOnceWithItsLine) {
    std::string row16 = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n";
    std::string head20 = "a.c(1) Addr 0x00001000 size 20\r\n";
    const MalformedCase cases[] = {
        {"header without rows", head20, 1, "report ends inside the block from line 1: got 0 of 2"},
        {"last row missing", head20 + row16 + "b.c(2) Addr 0x00000010 size 0\r\n", 3, "next header"},
        {"short first row", head20 + "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e \r\n" + "00 01 02 03 \r\n",
         2, "has 15 values, expected 16"},
        {"long last row", head20 + row16 + "00 01 02 03 04 \r\n", 3, "has 5 values, expected 4"},
        {"uppercase digits", head20 + "00 01 02 03 04 05 06 07 08 09 0A 0b 0c 0d 0e 0f \r\n" + "00 01 02 03 \r\n",
         2, "bad hex digit"},
        {"no trailing space", "a.c(1) Addr 0x00001000 size 4\r\n00 01 02 03\r\n", 2, "lacks the space"},
        {"other text in rows", "a.c(1) Addr 0x00001000 size 4\r\nprogram says hi\n", 2, "other text"},
        {"row without header", "log line\n" + row16 + "00 01 02 03 \r\n", 2, "without a header"},
        {"line out of range", "a.c(4294967296) Addr 0x00001000 size 4\r\n00 01 02 03 \r\n", 1, "out of range"},
        {"bad digit after a cut header", record_text(leak_with_header(5000, 0)).substr(0, 4095) + "0g \r\n", 1,
         "bad hex digit"},
        {"huge size, no data", "a.c(1) Addr 0x00001000 size 2147483647\r\n", 1, "of 134217728 hex rows"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ParseResult r = parse_report(c.text);
        ASSERT_EQ(r.errors.size(), 1u) << r.errors[1].line << ": " << r.errors[1].message;
        EXPECT_EQ(r.errors[0].line, c.line);
        EXPECT_NE(r.errors[0].message.find(c.message), std::string::npos) << r.errors[0].message;
    }
}

// The library cuts a header at 4095 bytes and drops its line end; the site must still be
// counted, with whatever the cut left of it, and every other record read as usual.
TEST(Report, CutHeaderIsReadAsItsSiteWithTheNameCut) {
    const LeakRecord next = leak("b.c", 2, 0x10, 3);
    const struct {
        const char* what;
        LeakRecord rec;
        bool followed;           // another record comes after the cut one
        std::size_t name_bytes;  // of the cut record's file name as read
        std::int32_t line;       // as read: 0 when the cut took it
        std::uint64_t address;   // as read: 0 when the cut took it
    } cases[] = {
        {"rows follow", leak_with_header(5000, 20), true, 4095, 0, 0},
        {"no rows, next header follows", leak_with_header(5000, 0), true, 4095, 0, 0},
        {"last record, no rows", leak_with_header(5000, 0), false, 4095, 0, 0},
        {"last record, two full rows", leak_with_header(6000, 32), false, 4095, 0, 0},
        {"two full rows, next header", leak_with_header(6000, 32), true, 4095, 0, 0},
        {"only the CR lost", leak_with_header(4094, 17), true, 4094 - 25, 3, 0x2000},
        {"cut after the line number", leak_with_header(4095 + 16, 5), true, 4095 + 16 - 25, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Text after a cut header without rows would join its line; the library writes none.
        bool ends_line = c.followed || c.rec.size > 0;
        std::string text = "before\n" + record_text(c.rec) + (c.followed ? record_text(next) : "") +
                           (ends_line ? "after\n" : "");
        ParseResult r = parse_report(text);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0].line, 2u);
        EXPECT_NE(r.warnings[0].message.find("header cut at 4095 bytes"), std::string::npos);
        ASSERT_EQ(r.blocks.size(), c.followed ? 2u : 1u);
        const Block& b = r.blocks[0];
        EXPECT_TRUE(b.name_cut);
        EXPECT_EQ(b.file, c.rec.file.substr(0, c.name_bytes));
        EXPECT_EQ(b.line, c.line);
        EXPECT_EQ(b.address, c.address);
        EXPECT_EQ(b.size, c.rec.size);
        EXPECT_EQ(b.data, c.rec.data);
        if (c.followed) {
            EXPECT_TRUE(same_block(r.blocks[1], next));
        }
        EXPECT_EQ(r.other_lines.front(), 1u);
    }

    std::string three;
    for (int i = 0; i < 3; ++i) three += record_text(leak_with_header(5000 + i, 4 * i));
    ParseResult r = parse_report(three + record_text(next));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.warnings.size(), 3u);
    ASSERT_EQ(r.blocks.size(), 4u);
    EXPECT_EQ(r.blocks[2].size, 8);
    EXPECT_TRUE(same_block(r.blocks[3], next));
}

// A report that ends inside a header lost that record, or its rows: never a silent drop.
TEST(Report, RecordCutOffAtTheEndIsAnError) {
    const std::string first = record_text(leak("a.c", 1, 0x9000, 20));
    const std::string last = "new_leak.c(123) Addr 0x00001000 size 0\r\n";
    std::size_t open = last.find('(');
    for (std::size_t cut = open + 2; cut < last.size(); ++cut) {
        SCOPED_TRACE(last.substr(0, cut));
        ParseResult r = parse_report(first + last.substr(0, cut));
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].line, 4u);
        EXPECT_NE(r.errors[0].message.find("report ends inside a header line"), std::string::npos)
            << r.errors[0].message;
    }
    // Ends that are whole: the last line end is there, or the last line is other output.
    const std::string whole[] = {first + last, first + last + "exit (code 3)", first + "log: (x) Addr", first};
    for (const std::string& text : whole) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse_report(text).errors.empty());
    }
}

TEST(Report, OtherLinesAreTheOnesOutsideTheReport) {
    std::string text = "one\n" + record_text(leak("a.c", 1, 0x9000, 20)) + "two\n\n" +
                       record_text(leak("b.c", 2, 0x10, 0)) + "three";
    ParseResult r = parse_report(text);
    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(r.other_lines, (std::vector<std::size_t>{1, 5, 6, 8}));
}

TEST(Report, LongestUncutHeaderIsAccepted) {
    // 4093 bytes plus CR LF exactly fills the buffer.
    LeakRecord rec = leak_with_header(4093, 20);
    ASSERT_EQ(test::header_text(rec).size(), 4095u);
    ParseResult r = parse_report(record_text(rec));
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_TRUE(same_block(r.blocks[0], rec));
}

// Whatever the cut, either an error is raised or what was read is exactly
// the leading complete records: totals can never silently go wrong.
TEST(Report, TruncationNeverYieldsWrongBlocks) {
    std::vector<LeakRecord> leaks = {leak("a.c", 1, 0x9000, 20), leak("b.c", 2, 0x8000, 0),
                                   leak("c(1).c", 3, 0x7000, 16), leak("d.c", -4, 0x6000, 33)};
    leaks.push_back(leak("e.c", 5, 0x5000, 0));
    leaks.back().size = -8;
    leaks.push_back(leak("f.c", 6, 0x4000, 5));
    const std::string full = report_text(leaks);
    std::size_t erroneous = 0;
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        ParseResult r = parse_report(std::string_view(full).substr(0, cut));
        if (!r.errors.empty()) {
            ++erroneous;
            continue;
        }
        ASSERT_LE(r.blocks.size(), leaks.size());
        for (std::size_t i = 0; i < r.blocks.size(); ++i) EXPECT_TRUE(same_block(r.blocks[i], leaks[i]));
    }
    EXPECT_EQ(parse_report(full).blocks.size(), leaks.size());
    EXPECT_GT(erroneous, full.size() / 2);
}

TEST(Report, SurvivesGarbage) {
    std::mt19937 rng(1234);
    const std::string pieces[] = {"a.c(1) Addr 0x00001000 size 3\r\n", "41 42 43 ", "\r\n", "ff ",
                                  "x(9) Addr 0x0000000000000001 size 40\n", "\r", "(", ") Addr 0x", " size -",
                                  std::string(4095, 'z'), "\n", std::string("\xff\0", 2), "7"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0; i < 40; ++i) text += pieces[rng() % std::size(pieces)];
        ParseResult r = parse_report(text);
        for (const Block& b : r.blocks) EXPECT_EQ(b.data.size(), counted_bytes(b.size));
    }
}

}  // namespace
}  // namespace kavra::report
