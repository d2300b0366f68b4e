// SPDX-License-Identifier: MIT
// The HTML writer's pieces. How the page behaves in a browser is checked in a real one
// (tests/browser/); here: the digests its policy names, the escaping, the links and the data
// block the page's script reads.
#include <gtest/gtest.h>

#include "json_check.h"
#include "report/formats.h"
#include "report/parser.h"
#include "report/sha256.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

// Two digits per byte with the high half first, so 32 bytes give 64 digits: 0xe3 becomes "e3".
std::string Hex(const std::array<std::uint8_t, 32>& ab)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : ab) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

TEST(Sha256, MatchesPublishedDigestsAcrossPaddingBoundaries)
{
    // The first three and the million a's are the standard's examples; the lengths around
    // 55/56 and 64 bytes, where the padding needs a second block, come from Python's hashlib.
    const struct {
        // Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 just fills one block,
        // while 56 spills into a second; likewise 119 + 9 = 128 fills two blocks, and 120 needs a
        // third.
        std::string strInput;
        const char* pszDigest;
    } aCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // On a failure the length identifies the row; printing the input would put a million
    // characters in the log.
    for (const auto& c : aCases)
        EXPECT_EQ(Hex(Sha256(c.strInput)), c.pszDigest) << "length " << c.strInput.size();
}

TEST(Base64, EncodesTheStandardsVectors)
{
    // The lengths cover each remainder of a division by 3, and so two, one or no padding signs.
    // The last row needs an explicit length because it contains a zero byte. Its bytes ff fe 00
    // split into the values 63, 63, 56 and 0, which also checks that '/' is used from the standard
    // alphabet.
    const struct {
        std::string strIn;
        const char* pszOut;
    } aCases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\0", 3), "//4A"}};
    for (const auto& c : aCases)
        EXPECT_EQ(Base64(reinterpret_cast<const std::uint8_t*>(c.strIn.data()), c.strIn.size()), c.pszOut) << c.strIn;
}

TEST(Html, EscapesMarkupAndQuotes)
{
    // Angle brackets, ampersands and both kinds of quotes are replaced, so the result fits in
    // element text and in a quoted attribute alike. Other characters, UTF-8 included, stay as they
    // are.
    EXPECT_EQ(HtmlEscape("<img src=x onerror=alert(1)>"), "&lt;img src=x onerror=alert(1)&gt;");
    EXPECT_EQ(HtmlEscape("a&b \"c\" 'd'"), "a&amp;b &quot;c&quot; &#39;d&#39;");
    EXPECT_EQ(HtmlEscape("caf\xc3\xa9.c"), "caf\xc3\xa9.c");
}

TEST(Html, SourceLinkEncodesTheFileSoNoNameChangesTheLink)
{
    const struct {
        // Each occurrence of {file} and {line} is replaced, as the last row shows with the file
        // used twice. The rest of the template is copied as written, so its own '#', '?' and ':'
        // keep their meaning.
        const char* pszTemplate;
        // Only the slashes between folders survive unencoded, and backslashes become slashes. A
        // percent sign in the name is encoded as well, so "%41.c" turns into "%2541.c" and cannot
        // decode to "A.c".
        const char* pszFile;
        // Inserted as it is, even when it is zero or negative.
        std::int32_t nLine;
        const char* pszUrl;
    } aCases[] = {
        {"https://example.org/r/blob/main/{file}#L{line}", "src/main.cpp", 42,
         "https://example.org/r/blob/main/src/main.cpp#L42"},
        {"https://example.org/{file}#L{line}", "src\\win\\a b.c", 7, "https://example.org/src/win/a%20b.c#L7"},
        // A name cannot end the path, start a query or a fragment, or bring its own scheme.
        {"{file}", "javascript:alert(1)", 1, "javascript%3Aalert%281%29"},
        {"https://example.org/{file}?l={line}", "x?y#z&\"<>.c", -3, "https://example.org/x%3Fy%23z%26%22%3C%3E.c?l=-3"},
        {"file:///work/{file}", "caf\xc3\xa9/%41.c", 0, "file:///work/caf%C3%A9/%2541.c"},
        {"e://{file}:{line}/{file}", "a.c", 5, "e://a.c:5/a.c"},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(SourceLinkUrl(c.pszTemplate, c.pszFile, c.nLine), c.pszUrl) << c.pszFile;
}

// The raw page serves the checks on markup, the parsed data block those on content.
struct Page {
    std::string strHtml;
    JSONCHECK::Value data;
};

// Declared ahead because PageOf needs it, while the test for merged reports calls it directly with
// a summary of its own.
Page ReadBack(std::string strHtml);

// Without an ending the input keeps its default flags. With one it stands for a process that did
// not end cleanly, and the three fields are set together to match.
InputInfo Input(const char* pszName, const char* pszEnding = nullptr)
{
    InputInfo info;
    info.strName = pszName;
    if (pszEnding) {
        info.bProcess = true;
        info.bClean = false;
        info.strEnding = pszEnding;
    }
    return info;
}

// The page for `strReport`, and its data block read back by a strict JSON reader.
Page PageOf(const std::string& strReport, const WriterOptions& options, const char* pszBaseline = nullptr,
            const char* pszInput = nullptr)
{
    ParseResult r = ParseReport(strReport);
    EXPECT_TRUE(r.aErrors.empty());
    // Has to outlive the Summarize call, which receives a pointer to its baseline.
    BaselineParse b;
    if (pszBaseline)
        b = ParseBaseline(pszBaseline);
    Summary summary = Summarize(r.aBlocks, pszBaseline ? &b.baseline : nullptr);
    // Summarize gets only blocks and a baseline here, so the inputs are added to its result before
    // the page is written.
    if (pszInput)
        summary.aInputs.push_back(Input(pszInput));
    return ReadBack(FormatHtml(summary, r.aBlocks, options));
}

// Finds the data block by its exact opening tag and parses what lies between that and the closing
// tag. A page whose block does not parse fails the test and leaves the data at its default.
Page ReadBack(std::string strHtml)
{
    Page page;
    page.strHtml = std::move(strHtml);
    const std::string strOpen = "<script type=\"application/json\" id=\"kavra-data\">";
    std::size_t nStart = page.strHtml.find(strOpen);
    EXPECT_NE(nStart, std::string::npos);
    nStart += strOpen.size();
    // The first closing tag ends the block, just as it would in a browser. A file name that
    // smuggled one in would cut the JSON short and make the strict parser fail.
    std::size_t nEnd = page.strHtml.find("</script>", nStart);
    std::string strError;
    auto parsed = JSONCHECK::Parse(std::string_view(page.strHtml).substr(nStart, nEnd - nStart), &strError);
    EXPECT_TRUE(parsed) << strError;
    if (parsed)
        page.data = *parsed;
    return page;
}

std::size_t Count(const std::string& strText, const std::string& strWhat)
{
    std::size_t n = 0;
    // Moves on by one character after a hit, so overlapping hits would count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t i = strText.find(strWhat); i != std::string::npos; i = strText.find(strWhat, i + 1))
        ++n;
    return n;
}

TEST(Html, HostileNamesStayDataInsideTheScriptBlock)
{
    // One name tries to add an element, one to close the script early, one to open a comment and a
    // script inside it. The last mixes a ready-made entity, quotes, a backslash and a control
    // byte, which a second round of escaping or unescaping would change.
    const std::string astrNames[] = {
        "<img src=x onerror=alert(1)>",
        "</script><script>alert(2)</script>",
        "<!--<script>",
        "a&amp;\"'\\\x01.c",
    };
    std::string strReport;
    // Lines and addresses differ per name so that each becomes a site of its own, and the
    // addresses are not zero, which would turn the blocks into null records.
    for (std::size_t i = 0; i < std::size(astrNames); ++i)
        strReport += astrNames[i] + "(" + std::to_string(i + 1) + ") Addr 0x0000100" + std::to_string(i) + " size 1\r\n41 \r\n";
    Page page = PageOf(strReport, WriterOptions{}, nullptr, "<b>leaks</b>.log");

    // Our two scripts and nothing else: no name opens, closes or comments out an element.
    EXPECT_EQ(Count(page.strHtml, "<script"), 2u);
    EXPECT_EQ(Count(page.strHtml, "</script"), 2u);
    EXPECT_EQ(Count(page.strHtml, "<!--"), 0u);
    EXPECT_EQ(Count(page.strHtml, "<img"), 0u);
    EXPECT_EQ(Count(page.strHtml, "<b>"), 0u);
    // The input's name lands in the title, outside the data block, and there it needs HTML
    // escaping instead of JSON escaping.
    EXPECT_NE(page.strHtml.find("<title>kavra leak report: &lt;b&gt;leaks&lt;/b&gt;.log</title>"), std::string::npos);

    const JSONCHECK::Value& sites = page.data.At("sites");
    ASSERT_EQ(sites.aItems.size(), std::size(astrNames));
    // The names are collected first because the order of the sites is not what is tested here.
    // Each must come back byte for byte after the JSON is decoded.
    std::vector<std::string> astrSeen;
    for (const JSONCHECK::Value& s : sites.aItems)
        astrSeen.push_back(s.At("f").AsString());
    for (const std::string& strName : astrNames)
        EXPECT_NE(std::find(astrSeen.begin(), astrSeen.end(), strName), astrSeen.end()) << strName;
}

TEST(Html, PolicyAdmitsOnlyThePagesOwnScriptAndStyle)
{
    Page page = PageOf("a.c(1) Addr 0x00001000 size 1\r\n41 \r\n", WriterOptions{});
    std::size_t nAt = page.strHtml.find("Content-Security-Policy\" content=\"");
    ASSERT_NE(nAt, std::string::npos);
    // Cuts the policy out up to the end of its tag, so that the checks below cannot be met or
    // upset by text elsewhere on the page.
    std::string strPolicy = page.strHtml.substr(nAt, page.strHtml.find('>', nAt) - nAt);
    for (const char* psz : {"default-src 'none'", "script-src 'sha256-", "style-src 'sha256-", "base-uri 'none'"})
        EXPECT_NE(strPolicy.find(psz), std::string::npos) << psz;
    // "http" rules out both http and https sources, and the asterisk rules out wildcards.
    for (const char* psz : {"unsafe-inline", "unsafe-eval", "http", "*"})
        EXPECT_EQ(strPolicy.find(psz), std::string::npos) << psz;
    // Nothing of the page is fetched: no src or href but the data: icon.
    EXPECT_EQ(Count(page.strHtml, "src="), 0u);
    EXPECT_EQ(Count(page.strHtml, "href="), 1u);
}

TEST(Html, DataCarriesEverySiteBlockAndStatus)
{
    // The totals come from 20 + 4 + 3 = 27 bytes in four blocks; the size of -2 adds nothing, and
    // the record at address zero is not a leak. src/main.cpp exceeds its allowance of one block
    // and UNKNOWN FILE has no entry, which makes two new sites next to the known b.c.
    const std::string strReport = "src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n"
                                  "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
                                  "de ad be ef \r\n"
                                  "src/main.cpp(42) Addr 0x00a1a000 size 4\r\n"
                                  "01 02 03 04 \r\n"
                                  "b.c(7) Addr 0x00000010 size 3\r\n"
                                  "61 62 63 \r\n"
                                  "UNKNOWN FILE(0) Addr 0x00000020 size -2\r\n"
                                  "z.c(1) Addr 0x00000000 size 0\r\n";
    WriterOptions options;
    // Cuts the 20-byte block but not the 4-byte one, so both cases occur at the same site.
    options.nDumpBytes = 8;
    options.strSourceLink = "https://example.org/{file}#L{line}";
    Page page = PageOf(strReport, options, "b.c(7)\nsrc/main.cpp(42) 1\n");

    EXPECT_TRUE(page.data.At("baseline").bBoolean);
    const JSONCHECK::Value& sites = page.data.At("sites");
    ASSERT_EQ(sites.aItems.size(), 3u);
    const JSONCHECK::Value& main = sites.At(0);
    EXPECT_EQ(main.At("f").AsString(), "src/main.cpp");
    EXPECT_EQ(main.At("n").AsInt(), 2);
    EXPECT_EQ(main.At("b").AsInt(), 24);
    EXPECT_EQ(main.At("s").AsString(), "exceeded");
    EXPECT_EQ(main.At("a").AsInt(), 1);
    EXPECT_EQ(main.At("u").AsString(), "https://example.org/src/main.cpp#L42");
    // Each block: address digits, size, its first 8 bytes ("Hello, w"), in report order.
    const JSONCHECK::Value& k = main.At("k");
    ASSERT_EQ(k.aItems.size(), 2u);
    EXPECT_EQ(k.At(0).At(0).AsString(), "00a1b2c0");
    EXPECT_EQ(k.At(0).At(1).AsInt(), 20);
    // The 8 bytes encode to 11 characters and one padding sign. The second block is shorter than
    // the limit and is carried whole.
    EXPECT_EQ(k.At(0).At(2).AsString(), "SGVsbG8sIHc=");
    EXPECT_EQ(k.At(1).At(2).AsString(), "AQIDBA==");

    EXPECT_EQ(sites.At(1).At("s").AsString(), "known");
    // The allowance is given for the exceeded site only; a known one leaves the field out.
    EXPECT_FALSE(sites.At(1).Find("a"));
    // No file, no link.
    EXPECT_EQ(sites.At(2).At("f").AsString(), "UNKNOWN FILE");
    EXPECT_FALSE(sites.At(2).Find("u"));
    // The block shows the size as reported, although the total treats it as 0.
    EXPECT_EQ(sites.At(2).At("k").At(0).At(1).AsInt(), -2);

    const JSONCHECK::Value& nulls = page.data.At("nulls");
    ASSERT_EQ(nulls.aItems.size(), 1u);
    EXPECT_EQ(nulls.At(0).At("f").AsString(), "z.c");

    // Each needle includes the '<' after the number, so that 4 does not also match the start of
    // 40.
    for (const char* psz : {"id=\"total-blocks\">4<", "id=\"total-bytes\">27<", "id=\"total-sites\">3<",
                            "id=\"new-sites\">2<", "id=\"known-sites\">1<", "id=\"null-blocks\">1<"})
        EXPECT_NE(page.strHtml.find(psz), std::string::npos) << psz;
}

TEST(Html, DumpBytesBoundsWhatEachBlockCarries)
{
    const std::string strReport = "a.c(1) Addr 0x00001000 size 20\r\n"
                                  "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
                                  "de ad be ef \r\n";
    // No bytes, a part, exactly all of them, and no limit. The last two must agree, since a limit
    // equal to the size cuts nothing.
    const struct {
        std::optional<std::size_t> nDump;
        const char* pszCarried;
    } aCases[] = {{0, ""}, {2, "SGU="}, {20, "SGVsbG8sIHdvcmxkIQAAAN6tvu8="}, {std::nullopt, "SGVsbG8sIHdvcmxkIQAAAN6tvu8="}};
    for (const auto& c : aCases) {
        WriterOptions options;
        options.nDumpBytes = c.nDump;
        Page page = PageOf(strReport, options);
        const JSONCHECK::Value& block = page.data.At("sites").At(0).At("k").At(0);
        // 999 is only the label that stands for "no limit" in a failure message.
        EXPECT_EQ(block.At(2).AsString(), c.pszCarried) << c.nDump.value_or(999);
        // The reported size stays the same however few bytes the block carries.
        EXPECT_EQ(block.At(1).AsInt(), 20);
    }
}

TEST(Html, MergedReportsNameTheInputsOfEverySiteAndBlock)
{
    const std::string strFirst = "a.c(1) Addr 0x00001000 size 2\r\n61 62 \r\nb.c(2) Addr 0x00000100 size 1\r\n63 \r\n";
    const std::string strSecond = "a.c(1) Addr 0x00002000 size 3\r\n64 65 66 \r\n";
    std::vector<Block> aBlocks;
    for (std::size_t nInput : {0u, 1u}) {
        // The loop holds a reference to a member of the temporary parse result, which keeps the
        // whole result alive until the loop ends. The blocks may therefore be moved out of it.
        for (Block& b : ParseReport(nInput == 0 ? strFirst : strSecond).aBlocks) {
            // An index into the list of inputs set below, so both must follow the same order: 0 is
            // first.log and 1 is the process.
            b.nInput = nInput;
            aBlocks.push_back(std::move(b));
        }
    }
    Summary summary = Summarize(aBlocks, nullptr);
    summary.aInputs = {Input("first.log"), Input("prog.exe (pid 7)", "died of exception 0xc0000005")};
    Page page = ReadBack(FormatHtml(summary, aBlocks, WriterOptions{}));

    EXPECT_NE(page.strHtml.find("<title>kavra leak report: 2 inputs</title>"), std::string::npos);
    const JSONCHECK::Value& inputs = page.data.At("inputs");
    ASSERT_EQ(inputs.aItems.size(), 2u);
    EXPECT_EQ(inputs.At(0).At("n").AsString(), "first.log");
    // Only an input that has an ending carries one, so the plain log has no such field.
    EXPECT_FALSE(inputs.At(0).Find("e"));
    EXPECT_EQ(inputs.At(1).At("e").AsString(), "died of exception 0xc0000005");

    // a.c:1 leaked in both: [input, blocks, bytes] each; its blocks say where they came from.
    const JSONCHECK::Value& site = page.data.At("sites").At(0);
    ASSERT_EQ(site.At("f").AsString(), "a.c");
    const JSONCHECK::Value& shares = site.At("i");
    ASSERT_EQ(shares.aItems.size(), 2u);
    // The first report gives a.c:1 one block of 2 bytes, the second one block of 3, so the shares
    // are [0, 1, 2] and [1, 1, 3].
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(shares.At(i).At(0).AsInt(), static_cast<long long>(i));
        EXPECT_EQ(shares.At(i).At(1).AsInt(), 1);
        EXPECT_EQ(shares.At(i).At(2).AsInt(), i == 0 ? 2 : 3);
    }
    // In a merged page the input's number sits at index 4 of a block. Without a merge a block has
    // 3 elements, as checked at the end, so a reader must not expect that index there.
    std::vector<long long> anInputs;
    for (const JSONCHECK::Value& k : site.At("k").aItems)
        anInputs.push_back(k.At(4).AsInt());
    EXPECT_EQ(anInputs, (std::vector<long long>{0, 1}));
    // b.c leaked in the first input only, and an input without a share is not listed with zeros.
    EXPECT_EQ(page.data.At("sites").At(1).At("i").aItems.size(), 1u);

    // One input is no merge: no list, no shares.
    Page single = PageOf(strFirst, WriterOptions{}, nullptr, "first.log");
    EXPECT_FALSE(single.data.Find("inputs"));
    EXPECT_FALSE(single.data.At("sites").At(0).Find("i"));
    EXPECT_EQ(single.data.At("sites").At(0).At("k").At(0).aItems.size(), 3u);
}

TEST(Html, TotalsAreGroupedByThousands)
{
    // Filled in by hand without any blocks, as reaching such totals through a report would take a
    // very long one. The site total comes out as 0 because the list of sites is empty.
    Summary summary;
    summary.nBlocks = 1234;
    summary.nBytes = 1234000;
    std::string strHtml = FormatHtml(summary, {}, WriterOptions{});
    // The brackets on both sides make sure that the number is the element's whole text and that
    // 1,234 is not found inside 1,234,000.
    EXPECT_NE(strHtml.find(">1,234<"), std::string::npos);
    EXPECT_NE(strHtml.find(">1,234,000<"), std::string::npos);
    EXPECT_NE(strHtml.find("id=\"total-sites\">0<"), std::string::npos);
}

} // namespace
} // namespace KAVRA::REPORT
