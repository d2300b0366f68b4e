// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "report/formats.h"
#include "json_check.h"
#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

// Four blocks at three sites, the first two sharing src/main.cpp(42). The negative size counts as
// nothing in the totals, so they come to 20 + 3 + 0 + 0 = 23 bytes. Addresses appear with 8 and
// with 16 digits, and the first block's 20 bytes span a full line of 16 and a line of 4.
const char kExample[] = "src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n"
                        "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
                        "de ad be ef \r\n"
                        "src/main.cpp(42) Addr 0x00a1b000 size 3\r\n"
                        "01 02 03 \r\n"
                        "UNKNOWN FILE(0) Addr 0x00000040 size 0\r\n"
                        "neg.c(-5) Addr 0x00007ff600000010 size -7\r\n";

// The writers take the summary and the blocks it was made from together, so both travel as a pair.
struct Parsed {
    std::vector<Block> aBlocks;
    Summary summary;
};

// Without a baseline text Summarize gets a null pointer, which is not the same as an empty
// baseline: the output then carries no new or known marks at all. A parse error fails the test,
// but the function still returns what was parsed.
Parsed ParseSample(const std::string& strText, const char* pszBaseline = nullptr)
{
    Parsed p;
    ParseResult r = ParseReport(strText);
    EXPECT_TRUE(r.aErrors.empty());
    p.aBlocks = std::move(r.aBlocks);
    // Declared outside the condition so that the pointer handed to Summarize below refers to an
    // object that is still alive.
    BaselineParse b;
    if (pszBaseline)
        b = ParseBaseline(pszBaseline);
    p.summary = Summarize(p.aBlocks, pszBaseline ? &b.baseline : nullptr);
    return p;
}

// An empty nDump lifts the limit on the preview, 0 drops the preview, and any other value is the
// number of bytes shown.
std::string TextOf(const Parsed& p, std::optional<std::size_t> nDump = 64)
{
    WriterOptions options;
    options.nDumpBytes = nDump;
    return FormatText(p.summary, p.aBlocks, options);
}

// The bytes count up from 0x30, so each one tells its own offset in a dump: the byte at offset
// 0x20 is 0x50. The address keeps its default, because the tests that use this block don't print
// it in what they compare exactly.
Block BlockOf(std::size_t nSize)
{
    Block b;
    b.strFile = "big.c";
    b.nLine = 1;
    b.nSize = static_cast<std::int32_t>(nSize);
    for (std::size_t i = 0; i < nSize; ++i)
        b.abData.push_back(static_cast<std::uint8_t>(0x30 + i));
    return b;
}

TEST(Text, ListsSitesWithPreview)
{
    // Only the first block of a site is previewed; the 3-byte one is merely counted. The short
    // second row is padded so that its text column lines up with the row above, and bytes without
    // a printable form show as dots. The two sites without bytes get no preview.
    EXPECT_EQ(TextOf(ParseSample(kExample)),
              "4 blocks, 23 bytes leaked at 3 sites\n"
              "src/main.cpp:42: 2 blocks, 23 bytes\n"
              "    first block 0x00a1b2c0, 20 bytes:\n"
              "    0000  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00  |Hello, world!...|\n"
              "    0010  de ad be ef                                      |....|\n"
              "UNKNOWN FILE:0: 1 block, 0 bytes\n"
              "neg.c:-5: 1 block, 0 bytes\n");
}

TEST(Text, DumpBytesLimitsThePreview)
{
    Parsed p;
    p.aBlocks = {BlockOf(40)};
    p.summary = Summarize(p.aBlocks, nullptr);
    // 40 bytes make rows at 0000, 0010 and 0020, the last holding the 8 bytes 0x50 to 0x57.
    // Nothing is held back, so there must be no line about further bytes.
    std::string strAll = TextOf(p, std::nullopt);
    EXPECT_NE(strAll.find("    0020  50 51 52 53 54 55 56 57 "), std::string::npos) << strAll;
    EXPECT_EQ(strAll.find("more byte"), std::string::npos);

    // With 4 bytes shown, 40 - 4 = 36 remain for the closing line, and a second row must not
    // start.
    std::string strFour = TextOf(p, 4);
    EXPECT_NE(strFour.find("    0000  30 31 32 33       "), std::string::npos) << strFour;
    EXPECT_NE(strFour.find("|0123|\n    ... 36 more bytes\n"), std::string::npos) << strFour;
    EXPECT_EQ(strFour.find("0010"), std::string::npos);

    // A limit of 0 removes the closing line along with the dump, rather than announcing 40 more
    // bytes.
    EXPECT_EQ(TextOf(p, 0), "1 block, 40 bytes leaked at 1 site\nbig.c:1: 1 block, 40 bytes\n");
    // A limit above the block's size gives the same text as no limit.
    EXPECT_EQ(TextOf(p, 64), strAll);
}

TEST(Text, MarksSitesAgainstTheBaseline)
{
    // src/main.cpp has two blocks where its entry allows one, so the whole site counts as new and
    // the allowance is named. The entry for UNKNOWN FILE has no count and covers its one block.
    // neg.c has no entry. That makes 2 new and 1 known.
    std::string strOut = TextOf(ParseSample(kExample, "src/main.cpp(42) 1\nUNKNOWN FILE(0)\n"), 0);
    EXPECT_EQ(strOut, "4 blocks, 23 bytes leaked at 3 sites (2 new, 1 known)\n"
                      "src/main.cpp:42: 2 blocks, 23 bytes [new: baseline allows 1 block]\n"
                      "UNKNOWN FILE:0: 1 block, 0 bytes [known]\n"
                      "neg.c:-5: 1 block, 0 bytes [new]\n");
}

TEST(Text, EscapesControlBytesAndReportsNoLeaks)
{
    // C0 controls and DEL; C1 controls as UTF-8 and as raw bytes; printable UTF-8 and other
    // bytes that are no UTF-8 stay as they are.
    const struct {
        // The bytes as they stand in the report, against the text the writer prints. A C1 control
        // written as UTF-8 has both of its bytes escaped, while a raw one is a single escape.
        // \xc2\xa0 is the first character past that range and stays.
        const char* pszName;
        // Some literals below are split in two because a hex escape in C++ swallows every hex
        // digit that follows: "\x9b31" would be read as one oversized escape, not as a byte
        // followed by "31".
        const char* pszShown;
    } aCases[] = {
        {"a\x1b[2Jb\x7f.c", "a\\x1b[2Jb\\x7f.c"},
        {"csi\xc2\x9b" "31m.c", "csi\\xc2\\x9b31m.c"},
        {"raw\x9b" "31m\x85.c", "raw\\x9b31m\\x85.c"},
        {"nel\xc2\x85\xc2\x80\xc2\x9f.c", "nel\\xc2\\x85\\xc2\\x80\\xc2\\x9f.c"},
        {"caf\xc3\xa9 \xc2\xa0\xe9\xff.c", "caf\xc3\xa9 \xc2\xa0\xe9\xff.c"},
        // Characters whose continuation bytes lie in 0x80..0x9f are no C1 controls.
        {"\xe6\x97\xa5\xe6\x9c\xac\xe2\x80\x94\xf0\x9f\x98\x80\x1b.c", "\xe6\x97\xa5\xe6\x9c\xac\xe2\x80\x94\xf0\x9f\x98\x80\\x1b.c"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszShown);
        EXPECT_EQ(TextOf(ParseSample(std::string(c.pszName) + "(1) Addr 0x00000010 size 0\n")),
                  std::string("1 block, 0 bytes leaked at 1 site\n") + c.pszShown + ":1: 1 block, 0 bytes\n");
    }
    // A line that is no block header is skipped without an error, since ParseSample also checks
    // that the error list is empty.
    EXPECT_EQ(TextOf(ParseSample("nothing leaked\n")), "no leaks\n");
}

// A text that does not parse fails the test and shows the parser's error with the whole document.
// The caller then gets a default value, not a null. The result is a copy, so it outlives the local
// parse result.
JSONCHECK::Value ParseStrict(const std::string& strText)
{
    std::string strError;
    auto doc = JSONCHECK::Parse(strText, &strError);
    if (!doc)
        ADD_FAILURE() << strError << "\n" << strText;
    return doc ? *doc : JSONCHECK::Value{};
}

TEST(Json, CarriesTotalsSitesAndBlockBytes)
{
    // The baseline names only neg.c, which leaves two of the three sites new.
    Parsed p = ParseSample(kExample, "neg.c(-5)\n");
    JSONCHECK::Value doc = ParseStrict(FormatJson(p.summary, p.aBlocks));
    // This and the references below point into doc, which has to stay in scope as long as they are
    // used.
    const auto& totals = doc.At("totals");
    EXPECT_EQ(totals.At("blocks").AsInt(), 4);
    EXPECT_EQ(totals.At("bytes").AsInt(), 23);
    EXPECT_EQ(totals.At("sites").AsInt(), 3);
    EXPECT_EQ(totals.At("new_sites").AsInt(), 2);
    EXPECT_EQ(totals.At("known_sites").AsInt(), 1);

    const auto& sites = doc.At("sites");
    // Fatal on a mismatch, because the checks below index the sites up to 2.
    ASSERT_EQ(sites.aItems.size(), 3u);
    const auto& main = sites.At(0);
    EXPECT_EQ(main.At("file").AsString(), "src/main.cpp");
    EXPECT_EQ(main.At("line").AsInt(), 42);
    EXPECT_EQ(main.At("blocks").AsInt(), 2);
    EXPECT_EQ(main.At("status").AsString(), "new");
    const auto& first = main.At("allocations").At(0);
    EXPECT_EQ(first.At("address").AsString(), "0x00a1b2c0");
    EXPECT_EQ(first.At("size").AsInt(), 20);
    EXPECT_EQ(first.At("input_line").AsInt(), 1);
    // FormatJson takes no writer options, so the block's bytes come out in full: 20 bytes as 40
    // lowercase digits without spaces, joined across the two dump lines of the report.
    EXPECT_EQ(first.At("bytes").AsString(), "48656c6c6f2c20776f726c6421000000deadbeef");
    EXPECT_EQ(main.At("allocations").At(1).At("bytes").AsString(), "010203");

    const auto& neg = sites.At(2);
    EXPECT_EQ(neg.At("status").AsString(), "known");
    // The block keeps the size as reported, -7, although the totals count it as 0.
    EXPECT_EQ(neg.At("allocations").At(0).At("size").AsInt(), -7);
    EXPECT_EQ(neg.At("allocations").At(0).At("address").AsString(), "0x00007ff600000010");
    EXPECT_EQ(neg.At("allocations").At(0).At("bytes").AsString(), "");
}

TEST(Json, FileNamesBecomeValidStrings)
{
    // Valid UTF-8 passes through unchanged. In a malformed sequence each byte is taken as a
    // Latin-1 character instead, so \xe9 becomes U+00E9, written \xc3\xa9. The malformed rows are
    // a lone lead byte, an encoded surrogate, an overlong form, a cut sequence and a code point
    // above U+10FFFF.
    const struct {
        std::string strFile;
        // The name after the JSON reader has undone the escapes, so the test does not depend on
        // which escape form the writer picks.
        std::string strDecoded;
    } aCases[] = {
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
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.strFile);
        Parsed p = ParseSample(c.strFile + "(1) Addr 0x00000010 size 0\n");
        JSONCHECK::Value doc = ParseStrict(FormatJson(p.summary, p.aBlocks));
        EXPECT_EQ(doc.At("sites").At(0).At("file").AsString(), c.strDecoded);
        JSONCHECK::Value sarif = ParseStrict(FormatSarif(p.summary, p.aBlocks));
        const std::string& strText = sarif.At("runs").At(0).At("results").At(0).At("message").At("text").AsString();
        // The message holds more than the name, so a substring is enough here.
        EXPECT_NE(strText.find(c.strDecoded), std::string::npos);
    }
}

// A reader may rely on the arrays being there: with no leaks they are present and empty, not left
// out.
TEST(Json, EmptyReportIsAValidDocument)
{
    Parsed p = ParseSample("");
    JSONCHECK::Value doc = ParseStrict(FormatJson(p.summary, p.aBlocks));
    EXPECT_EQ(doc.At("totals").At("blocks").AsInt(), 0);
    EXPECT_TRUE(doc.At("sites").aItems.empty());
    JSONCHECK::Value sarif = ParseStrict(FormatSarif(p.summary, p.aBlocks));
    EXPECT_TRUE(sarif.At("runs").At(0).At("results").aItems.empty());
}

// Returns the first result whose message contains the needle, so callers need a needle that fits
// one site only. The reference points into the caller's document. A miss throws, which fails the
// test and spares the callers a null check.
const JSONCHECK::Value& ResultFor(const JSONCHECK::Value& results, const std::string& strNeedle)
{
    for (const auto& r : results.aItems) {
        if (r.At("message").At("text").AsString().find(strNeedle) != std::string::npos)
            return r;
    }
    throw std::out_of_range("no result mentions " + strNeedle);
}

TEST(Sarif, HasRequiredFieldsAndOneResultPerSite)
{
    // The sample ends in a line break, so the added headers start on lines of their own. They
    // bring in two edge cases, a site with an empty file name and one whose line is 0, and raise
    // the number of sites from 3 to 5.
    Parsed p = ParseSample(std::string(kExample) + "(3) Addr 0x00000020 size 0\nzero.c(0) Addr 0x00000010 size 0\n");
    JSONCHECK::Value doc = ParseStrict(FormatSarif(p.summary, p.aBlocks));
    EXPECT_EQ(doc.At("version").AsString(), "2.1.0");
    EXPECT_NE(doc.At("$schema").AsString().find("sarif-schema-2.1.0.json"), std::string::npos);
    const auto& run = doc.At("runs").At(0);
    const auto& driver = run.At("tool").At("driver");
    EXPECT_EQ(driver.At("name").AsString(), "kavra-report");
    // Read from the document rather than spelled out, so that the loop below checks the link
    // between a result and its rule, whatever the rule is called.
    const std::string& strRule = driver.At("rules").At(0).At("id").AsString();

    const auto& results = run.At("results");
    ASSERT_EQ(results.aItems.size(), p.summary.aSites.size());
    for (const auto& r : results.aItems) {
        EXPECT_EQ(r.At("ruleId").AsString(), strRule);
        EXPECT_EQ(r.At("level").AsString(), "error");
        EXPECT_FALSE(r.At("message").At("text").AsString().empty());
        // Without a baseline there is nothing to compare with, so the field must be absent, not
        // empty.
        EXPECT_EQ(r.Find("baselineState"), nullptr);
    }
    const auto& main = ResultFor(results, "src/main.cpp:42;");
    const auto& where = main.At("locations").At(0).At("physicalLocation");
    EXPECT_EQ(where.At("artifactLocation").At("uri").AsString(), "src/main.cpp");
    EXPECT_EQ(where.At("region").At("startLine").AsInt(), 42);
    EXPECT_EQ(main.At("properties").At("bytes").AsInt(), 23);

    // SARIF counts lines from 1, so a line of 0 or below cannot be a startLine. The file is still
    // named, but the region is left out.
    for (std::string strSite : {"neg.c:-5", "zero.c:0"}) {
        const auto& at = ResultFor(results, strSite).At("locations").At(0).At("physicalLocation");
        EXPECT_EQ(at.At("artifactLocation").At("uri").AsString(), strSite.substr(0, strSite.find(':')));
        EXPECT_EQ(at.Find("region"), nullptr) << strSite;
    }
    // Neither the placeholder name nor an empty one leads to a file, so these results carry no
    // location at all, only their message.
    EXPECT_EQ(ResultFor(results, "UNKNOWN FILE:0").Find("locations"), nullptr);
    EXPECT_EQ(ResultFor(results, "at :3;").Find("locations"), nullptr);
}

TEST(Sarif, BaselineSetsStateAndLevel)
{
    Parsed p = ParseSample(kExample, "src/main.cpp(42) 1\nUNKNOWN FILE(0)\n");
    JSONCHECK::Value doc = ParseStrict(FormatSarif(p.summary, p.aBlocks));
    const auto& results = doc.At("runs").At(0).At("results");
    // An exceeded allowance stays an error and is marked as updated, a known site drops to a note,
    // and a site without an entry is new.
    const struct {
        const char* pszSite;
        const char* pszLevel;
        const char* pszState;
    } aCases[] = {
        {"src/main.cpp:42", "error", "updated"},
        {"UNKNOWN FILE:0", "note", "unchanged"},
        {"neg.c:-5", "error", "new"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszSite);
        const auto& r = ResultFor(results, c.pszSite);
        EXPECT_EQ(r.At("level").AsString(), c.pszLevel);
        EXPECT_EQ(r.At("baselineState").AsString(), c.pszState);
    }
}

TEST(Sarif, FileNamesBecomeUriReferences)
{
    // Backslashes turn into slashes first. A drive letter or a leading slash then gives a file
    // URI, a double backslash puts the server in the host position, and everything else stays a
    // relative reference. There a colon must be encoded, or "a:" would read as a scheme. Encoding
    // works byte by byte, so the stray \xff becomes %FF.
    const struct {
        const char* pszFile;
        const char* pszUri;
    } aCases[] = {
        {"src/main.cpp", "src/main.cpp"},
        {"src\\win\\main.cpp", "src/win/main.cpp"},
        {"C:\\work\\a b.cpp", "file:///C:/work/a%20b.cpp"},
        {"/home/u/100%.c", "file:///home/u/100%25.c"},
        {"\\\\server\\share\\x.c", "file://server/share/x.c"},
        {"a:b/(x)#?.c", "a%3Ab/%28x%29%23%3F.c"},
        {"caf\xc3\xa9\xff.c", "caf%C3%A9%FF.c"},
        {"../up/~x_y-z.c", "../up/~x_y-z.c"},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(FileUri(c.pszFile), c.pszUri) << c.pszFile;
}

// The null record of a correct program (a tracked resize to 0 bytes) is no leak: every
// format keeps it out of the leaks and the text names its sites apart.
TEST(NullRecords, ShownApartInEveryFormat)
{
    // The address alone is zero in 8 or in 16 digits, and the size may be 0 or negative. r.c comes
    // first in the report but second in the output, which shows that the sites are sorted; a count
    // is added only for a site with more than one record.
    const std::string strNulls = "r.c(9) Addr 0x00000000 size 0\r\nq.c(2) Addr 0x00000000 size -1\r\n"
                                 "r.c(9) Addr 0x0000000000000000 size 0\r\n";
    Parsed only = ParseSample(strNulls);
    EXPECT_EQ(TextOf(only), "no leaks\nzero-size requests answered with null: 3, at sites q.c:2, r.c:9 (2)\n");
    // The null records stand before the real leaks, so this also shows that they do not disturb
    // the counting of what follows.
    Parsed mixed = ParseSample(strNulls + kExample);
    std::string strText = TextOf(mixed, 0);
    EXPECT_EQ(strText.substr(0, strText.find('\n')), "4 blocks, 23 bytes leaked at 3 sites");
    // The search starts at size - 2 to step over the final line break; it finds the one before the
    // last line, and + 1 moves to that line's first character.
    EXPECT_EQ(strText.substr(strText.rfind('\n', strText.size() - 2) + 1),
              "zero-size requests answered with null: 3, at sites q.c:2, r.c:9 (2)\n");

    JSONCHECK::Value doc = ParseStrict(FormatJson(mixed.summary, mixed.aBlocks));
    EXPECT_EQ(doc.At("totals").At("blocks").AsInt(), 4);
    EXPECT_EQ(doc.At("null_records").At("blocks").AsInt(), 3);
    EXPECT_EQ(doc.At("null_records").At("sites").At(1).At("file").AsString(), "r.c");
    EXPECT_EQ(doc.At("null_records").At("sites").At(1).At("blocks").AsInt(), 2);
    JSONCHECK::Value sarif = ParseStrict(FormatSarif(mixed.summary, mixed.aBlocks));
    EXPECT_EQ(sarif.At("runs").At(0).At("results").aItems.size(), 3u);

    std::string strMany;
    for (int i = 0; i < 25; ++i)
        strMany += "m.c(" + std::to_string(i) + ") Addr 0x00000000 size 0\n";
    strText = TextOf(ParseSample(strMany));
    EXPECT_NE(strText.find("m.c:19, and 5 more sites\n"), std::string::npos) << strText;
}

TEST(Text, CutNameIsMarked)
{
    Parsed p;
    p.aBlocks = {BlockOf(3)};
    // Set before Summarize runs, so that the mark is there for the summary as well as for the
    // writer.
    p.aBlocks[0].bNameCut = true;
    p.summary = Summarize(p.aBlocks, nullptr);
    EXPECT_EQ(TextOf(p, 0),
              "1 block, 3 bytes leaked at 1 site\nbig.c:1: 1 block, 3 bytes (file name cut by the library)\n");
}

} // namespace
} // namespace KAVRA::REPORT
