// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <pthread.h>

#include <random>
#include <string>

#include "report/parser.h"
#include "support/report_gen.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

using GEN::Leak;
using GEN::LeakRecord;
using GEN::RecordText;
using GEN::ReportText;

// Checks the leak report reader, first on single header lines and hex rows, then on whole reports
// with other output mixed in, headers cut at 4095 bytes, missing pieces and random text. The usual
// path is a LeakRecord written out by RecordText or ReportText, read back by ParseReport or
// ParseTexts, and compared by SameBlock. Output that belongs to no record comes back in asvOther
// as views, so the text that was read has to stay alive while they are used. The example here has
// a block of 20 bytes, in rows of 16 and 4, and one of size 0, which has no rows.
const char kExample[] = "src/main.cpp(42) Addr 0x00a1b2c0 size 20\r\n"
                        "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 00 00 \r\n"
                        "de ad be ef \r\n"
                        "UNKNOWN FILE(0) Addr 0x00000000 size 0\r\n";

std::string ReplaceAll(std::string s, const std::string& strFrom, const std::string& strTo)
{
    // Goes on behind the text just put in. Turning "\r\n" into "\r\r\n" would otherwise find the
    // end of its own replacement again and never finish. strFrom must not be empty.
    for (std::size_t nAt = 0; (nAt = s.find(strFrom, nAt)) != std::string::npos; nAt += strTo.size()) {
        s.replace(nAt, strFrom.size(), strTo);
    }
    return s;
}

// A failed ASSERT here ends only this helper; the calling test goes on.
void ExpectExampleBlocks(const ParseResult& r)
{
    ASSERT_TRUE(r.aErrors.empty()) << r.aErrors[0].nLine << ": " << r.aErrors[0].strMessage;
    ASSERT_EQ(r.aBlocks.size(), 2u);
    const Block& a = r.aBlocks[0];
    EXPECT_EQ(a.strFile, "src/main.cpp");
    EXPECT_EQ(a.nLine, 42);
    EXPECT_EQ(a.nAddress, 0x00a1b2c0u);
    EXPECT_EQ(a.nSize, 20);
    // The 13 characters of the greeting and three zeros fill the first row; the last four values
    // are the second row.
    std::vector<std::uint8_t> abData{'H', 'e', 'l', 'l', 'o', ',', ' ',  'w',  'o',  'r',
                                     'l', 'd', '!', 0,   0,   0,   0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(a.abData, abData);
    const Block& b = r.aBlocks[1];
    EXPECT_EQ(b.strFile, "UNKNOWN FILE");
    EXPECT_EQ(b.nSize, 0);
    EXPECT_TRUE(b.abData.empty());
}

// The fields after status are compared only when the status is Ok.
struct HeaderCase {
    std::string strLine;
    HeaderStatus status;
    std::string strFile;
    std::int32_t nNumber;
    std::uint64_t nAddress;
    int nDigits;
    std::int32_t nSize;
};

TEST(Header, IsReadFromTheEndOfTheLine)
{
    // A file name may hold anything, even text that is a header itself, so only the end of the
    // line is reliable: in the case with two headers the first one is part of the name and the
    // line number is 7. Addresses of 8, 12 and 16 lowercase digits match, while 7 or 17 digits, or
    // an uppercase one, do not. OutOfRange is for lines of the right shape whose number does not
    // fit in 32 bits, such as 2147483648.
    const HeaderCase aCases[] = {
        {"src/main.cpp(42) Addr 0x00a1b2c0 size 20", HeaderStatus::Ok, "src/main.cpp", 42, 0xa1b2c0, 8, 20},
        {"UNKNOWN FILE(0) Addr 0x00000000 size 0", HeaderStatus::Ok, "UNKNOWN FILE", 0, 0, 8, 0},
        {"(7) Addr 0x00000010 size -4", HeaderStatus::Ok, "", 7, 0x10, 8, -4},
        {"a b (c)(-3) Addr 0x00007ff6a1b2c3d0 size 5", HeaderStatus::Ok, "a b (c)", -3, 0x7ff6a1b2c3d0, 16, 5},
        {"x(3) Addr 0x00000001 size 5(7) Addr 0x7ff6a1b2c3d0 size 2", HeaderStatus::Ok, "x(3) Addr 0x00000001 size 5",
         7, 0x7ff6a1b2c3d0, 12, 2},
        {"100%d\xe9\xff(1) Addr 0xffffffff size 2147483647", HeaderStatus::Ok, "100%d\xe9\xff", 1, 0xffffffff, 8,
         2147483647},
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
    for (const HeaderCase& c : aCases) {
        SCOPED_TRACE(c.strLine);
        HeaderMatch m = MatchHeader(c.strLine);
        ASSERT_EQ(m.status, c.status);
        // A line that did not match has no header to compare.
        if (c.status != HeaderStatus::Ok)
            continue;
        EXPECT_EQ(m.header.svFile, c.strFile);
        EXPECT_EQ(m.header.nLine, c.nNumber);
        EXPECT_EQ(m.header.nAddress, c.nAddress);
        EXPECT_EQ(m.header.nAddressDigits, c.nDigits);
        EXPECT_EQ(m.header.nSize, c.nSize);
    }
}

TEST(Row, ShapeIsClassified)
{
    std::string strSixteen;
    for (int i = 0; i < 16; ++i)
        strSixteen += "a0 ";
    // The kinds tell a damaged row from unrelated text. "41 4g " has the spacing of a row, so it
    // is BadDigits and both its values are counted; "41  42 " and "4 " lack that spacing and are
    // NotRow. An uppercase digit is bad too, as the reports use lowercase.
    const struct {
        std::string strLine;
        RowKind kind;
        std::size_t nValues;
    } aCases[] = {
        {"41 42 43 ", RowKind::Valid, 3},    {strSixteen, RowKind::Valid, 16},
        {"00 ", RowKind::Valid, 1},          {"41 42 43", RowKind::NoTrailingSpace, 3},
        {"41 4g ", RowKind::BadDigits, 2},   {"41 4A ", RowKind::BadDigits, 2},
        {"41  42 ", RowKind::NotRow, 0},     {"4 ", RowKind::NotRow, 0},
        {"hello world", RowKind::NotRow, 0}, {"", RowKind::NotRow, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.strLine);
        RowShape shape = ScanRow(c.strLine);
        EXPECT_EQ(shape.kind, c.kind);
        // For text that is no row the count has no meaning and is left unchecked.
        if (c.kind != RowKind::NotRow) {
            EXPECT_EQ(shape.nValues, c.nValues);
        }
    }
}

TEST(Report, AcceptsEveryLineEnding)
{
    std::string strCrlf = kExample;
    // CR CR LF is what a Windows text-mode stream makes of a CR LF written to it. The last variant
    // ends in other output with no line end, which must not be taken for a record that was cut
    // short.
    const std::string astrVariants[] = {
        strCrlf,
        ReplaceAll(strCrlf, "\r\n", "\n"),
        ReplaceAll(strCrlf, "\r\n", "\r\r\n"),
        strCrlf + "program output without a line end",
    };
    for (const std::string& strText : astrVariants) {
        SCOPED_TRACE(strText);
        ExpectExampleBlocks(ParseReport(strText));
    }
}

TEST(Report, IgnoresOtherOutputBetweenRecords)
{
    std::string strExample = kExample;
    std::size_t nSecond = strExample.find("UNKNOWN");
    std::string strText = "starting up\n"
                          "Addr 0x00a1b2c0 size 20 mentioned in a log line\r\n"
                          "\n" +
                          strExample.substr(0, nSecond) + "[info] done (2) items\n" + strExample.substr(nSecond) +
                          "exit code 0\n";
    ParseResult r = ParseReport(strText);
    ExpectExampleBlocks(r);
    EXPECT_EQ(r.aBlocks[0].nInputLine, 4u);
    EXPECT_EQ(r.aBlocks[1].nInputLine, 8u);
}

TEST(Report, RowsFollowTheBlockSize)
{
    // The sizes lie around the 16 values of a full row: 16 needs one row, 17 needs a second with a
    // single value, and 100 needs six full rows and one of 4.
    for (std::int32_t nSize : {1, 15, 16, 17, 32, 33, 100}) {
        SCOPED_TRACE(nSize);
        LeakRecord rec = Leak("f.c", 1, 0x1000, nSize);
        // The second record follows at once, so a reader that takes one row too many or too few
        // runs into its header.
        ParseResult r = ParseReport(ReportText({rec, Leak("g.c", 2, 0x10, 0)}));
        ASSERT_TRUE(r.aErrors.empty()) << r.aErrors[0].strMessage;
        ASSERT_EQ(r.aBlocks.size(), 2u);
        EXPECT_EQ(r.aBlocks[0].abData, rec.abData);
    }
}

// Leaves out nInputLine and bNameCut, which the tests that depend on them check themselves.
bool SameBlock(const Block& b, const LeakRecord& s)
{
    return b.strFile == s.strFile && b.nLine == s.nLine && b.nAddress == s.nAddress && b.nSize == s.nSize &&
           b.abData == s.abData;
}

// A leak whose header, before its CR LF, is `nLength` bytes long.
LeakRecord LeakWithHeader(std::size_t nLength, std::int32_t nSize)
{
    LeakRecord rec = Leak("", 3, 0x2000, nSize);
    // Measures the header with an empty name, less its CR LF, to learn how much the other fields
    // take. The 6 below is the length of "dir/" and ".c" together. nLength must be at least nRest
    // + 6, or the unsigned subtraction wraps around.
    std::size_t nRest = GEN::HeaderText(rec).size() - 2;
    rec.strFile = "dir/" + std::string(nLength - nRest - 6, 'n') + ".c";
    return rec;
}

// pszMessage is only a piece of the message expected, and nLine the line that the error must name.
struct MalformedCase {
    const char* pszWhat;
    std::string strText;
    std::size_t nLine;
    const char* pszMessage;
};

TEST(Report, MalformedInputIsReportedOnceWithItsLine)
{
    std::string strRow16 = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n";
    // A size of 20 calls for a row of 16 and a row of 4; the cases break one or the other.
    std::string strHead20 = "a.c(1) Addr 0x00001000 size 20\r\n";
    const MalformedCase aCases[] = {
        {"header without rows", strHead20, 1, "report ends inside the block from line 1: got 0 of 2"},
        {"last row missing", strHead20 + strRow16 + "b.c(2) Addr 0x00000010 size 0\r\n", 3, "next header"},
        {"short first row", strHead20 + "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e \r\n" + "00 01 02 03 \r\n", 2,
         "has 15 values, expected 16"},
        {"long last row", strHead20 + strRow16 + "00 01 02 03 04 \r\n", 3, "has 5 values, expected 4"},
        {"uppercase digits", strHead20 + "00 01 02 03 04 05 06 07 08 09 0A 0b 0c 0d 0e 0f \r\n" + "00 01 02 03 \r\n", 2,
         "bad hex digit"},
        {"no trailing space", "a.c(1) Addr 0x00001000 size 4\r\n00 01 02 03\r\n", 2, "lacks the space"},
        {"other text, then the end", "a.c(1) Addr 0x00001000 size 4\r\nprogram says hi\n", 1,
         "report ends inside the block from line 1: got 0 of 1"},
        {"a row lost among other text", strHead20 + "log\n" + strRow16 + "log\n" + "b.c(2) Addr 0x00000010 size 0\r\n",
         5, "next header before the block from line 1 is complete: got 1 of 2"},
        {"row without header", "log line\n" + strRow16 + "00 01 02 03 \r\n", 2, "without a header"},
        {"line out of range", "a.c(4294967296) Addr 0x00001000 size 4\r\n00 01 02 03 \r\n", 1, "out of range"},
        {"bad digit after a cut header", RecordText(LeakWithHeader(5000, 0)).substr(0, 4095) + "0g \r\n", 1,
         "bad hex digit"},
        {"huge size, no data", "a.c(1) Addr 0x00001000 size 2147483647\r\n", 1, "of 134217728 hex rows"},
    };
    for (const MalformedCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        ParseResult r = ParseReport(c.strText);
        // Exactly one error: the rows left over after a fault must not each raise another.
        ASSERT_EQ(r.aErrors.size(), 1u) << r.aErrors[1].nLine << ": " << r.aErrors[1].strMessage;
        EXPECT_EQ(r.aErrors[0].nLine, c.nLine);
        EXPECT_NE(r.aErrors[0].strMessage.find(c.pszMessage), std::string::npos) << r.aErrors[0].strMessage;
    }
}

// The library cuts a header at 4095 bytes and drops its line end; the site must still be
// counted, with whatever the cut left of it, and every other record read as usual.
TEST(Report, CutHeaderIsReadAsItsSiteWithTheNameCut)
{
    const LeakRecord next = Leak("b.c", 2, 0x10, 3);
    const struct {
        const char* pszWhat;
        LeakRecord rec;
        bool bFollowed;         // another record comes after the cut one
        // In the last two cases this is more than the name's length, because the rest of the
        // header takes over 25 bytes; substr then yields the whole name, which the cut did not
        // reach.
        std::size_t nNameBytes; // of the cut record's file name as read
        std::int32_t nLine;     // as read: 0 when the cut took it
        std::uint64_t nAddress; // as read: 0 when the cut took it
    } aCases[] = {
        {"rows follow", LeakWithHeader(5000, 20), true, 4095, 0, 0},
        {"no rows, next header follows", LeakWithHeader(5000, 0), true, 4095, 0, 0},
        {"last record, no rows", LeakWithHeader(5000, 0), false, 4095, 0, 0},
        {"last record, two full rows", LeakWithHeader(6000, 32), false, 4095, 0, 0},
        {"two full rows, next header", LeakWithHeader(6000, 32), true, 4095, 0, 0},
        {"only the CR lost", LeakWithHeader(4094, 17), true, 4094 - 25, 3, 0x2000},
        {"cut after the line number", LeakWithHeader(4095 + 16, 5), true, 4095 + 16 - 25, 3, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        // Text after a cut header without rows would join its line; the library writes none.
        bool bEndsLine = c.bFollowed || c.rec.nSize > 0;
        std::string strText =
            "before\n" + RecordText(c.rec) + (c.bFollowed ? RecordText(next) : "") + (bEndsLine ? "after\n" : "");
        ParseResult r = ParseReport(strText);
        ASSERT_TRUE(r.aErrors.empty()) << r.aErrors[0].strMessage;
        ASSERT_EQ(r.aWarnings.size(), 1u);
        EXPECT_EQ(r.aWarnings[0].nLine, 2u);
        EXPECT_NE(r.aWarnings[0].strMessage.find("header cut at 4095 bytes"), std::string::npos);
        ASSERT_EQ(r.aBlocks.size(), c.bFollowed ? 2u : 1u);
        const Block& b = r.aBlocks[0];
        EXPECT_TRUE(b.bNameCut);
        EXPECT_EQ(b.strFile, c.rec.strFile.substr(0, c.nNameBytes));
        EXPECT_EQ(b.nLine, c.nLine);
        EXPECT_EQ(b.nAddress, c.nAddress);
        // Where the cut took the size, it can only come from counting the values in the rows that
        // follow: 32 for two full rows, and 0 when there are none.
        EXPECT_EQ(b.nSize, c.rec.nSize);
        EXPECT_EQ(b.abData, c.rec.abData);
        if (c.bFollowed) {
            EXPECT_TRUE(SameBlock(r.aBlocks[1], next));
        }
        ASSERT_FALSE(r.asvOther.empty());
        EXPECT_EQ(r.asvOther.front(), "before\n");
    }

    std::string strThree;
    // Cut headers one after another, with 0, 4 and 8 bytes of data. The first has no rows, so the
    // second header starts on the same line with nothing between them.
    for (int i = 0; i < 3; ++i)
        strThree += RecordText(LeakWithHeader(5000 + i, 4 * i));
    ParseResult r = ParseReport(strThree + RecordText(next));
    EXPECT_TRUE(r.aErrors.empty());
    EXPECT_EQ(r.aWarnings.size(), 3u);
    ASSERT_EQ(r.aBlocks.size(), 4u);
    EXPECT_EQ(r.aBlocks[2].nSize, 8);
    EXPECT_TRUE(SameBlock(r.aBlocks[3], next));
}

// A report that ends inside a header lost that record, or its rows: never a silent drop.
TEST(Report, RecordCutOffAtTheEndIsAnError)
{
    const std::string strFirst = RecordText(Leak("a.c", 1, 0x9000, 20));
    const std::string strLast = "new_leak.c(123) Addr 0x00001000 size 0\r\n";
    std::size_t nOpen = strLast.find('(');
    // Runs from the first digit of the line number up to the whole line less its LF, so even a
    // record that lacks only that last byte is an error.
    for (std::size_t nCut = nOpen + 2; nCut < strLast.size(); ++nCut) {
        SCOPED_TRACE(strLast.substr(0, nCut));
        ParseResult r = ParseReport(strFirst + strLast.substr(0, nCut));
        ASSERT_EQ(r.aErrors.size(), 1u);
        // The complete record before it takes three lines, a header and two rows.
        EXPECT_EQ(r.aErrors[0].nLine, 4u);
        EXPECT_NE(r.aErrors[0].strMessage.find("report ends inside a header line"), std::string::npos)
            << r.aErrors[0].strMessage;
    }
    // Ends that are whole: the last line end is there, or the last line is other output.
    const std::string astrWhole[] = {strFirst + strLast, strFirst + strLast + "exit (code 3)",
                                     strFirst + "log: (x) Addr", strFirst};
    // The text "log: (x) Addr" has no number in its parentheses, so it cannot be the start of a
    // header.
    for (const std::string& strText : astrWhole) {
        SCOPED_TRACE(strText);
        EXPECT_TRUE(ParseReport(strText).aErrors.empty());
    }
}

TEST(Report, OtherLinesAreTheOnesOutsideTheReport)
{
    std::string strText =
        "one\n" + RecordText(Leak("a.c", 1, 0x9000, 20)) + "two\n\n" + RecordText(Leak("b.c", 2, 0x10, 0)) + "three";
    ParseResult r = ParseReport(strText);
    ASSERT_TRUE(r.aErrors.empty());
    // Neighbouring lines of other output come back as one view, line ends included, as "two" and
    // the empty line after it show.
    EXPECT_EQ(r.asvOther, (std::vector<std::string_view>{"one\n", "two\n\n", "three"}));
}

TEST(Report, LongestUncutHeaderIsAccepted)
{
    // 4093 bytes plus CR LF exactly fills the buffer.
    LeakRecord rec = LeakWithHeader(4093, 20);
    // Makes sure that the generator really gives the longest header that fits, or the test would
    // prove nothing about the limit.
    ASSERT_EQ(GEN::HeaderText(rec).size(), 4095u);
    ParseResult r = ParseReport(RecordText(rec));
    ASSERT_TRUE(r.aErrors.empty()) << r.aErrors[0].strMessage;
    ASSERT_EQ(r.aBlocks.size(), 1u);
    EXPECT_TRUE(SameBlock(r.aBlocks[0], rec));
}

// Whatever the cut, either an error is raised or what was read is exactly
// the leading complete records: totals can never silently go wrong.
TEST(Report, TruncationNeverYieldsWrongBlocks)
{
    // The records differ in what a cut can confuse: two, no, one and three rows, a name with its
    // own parentheses, and a negative line number.
    std::vector<LeakRecord> aLeaks = {Leak("a.c", 1, 0x9000, 20), Leak("b.c", 2, 0x8000, 0),
                                      Leak("c(1).c", 3, 0x7000, 16), Leak("d.c", -4, 0x6000, 33)};
    aLeaks.push_back(Leak("e.c", 5, 0x5000, 0));
    // Set only after the record was built with size 0, so its data stays empty: a negative size
    // has no rows to expect.
    aLeaks.back().nSize = -8;
    aLeaks.push_back(Leak("f.c", 6, 0x4000, 5));
    const std::string strFull = ReportText(aLeaks);
    std::size_t nErroneous = 0;
    for (std::size_t nCut = 0; nCut <= strFull.size(); ++nCut) {
        SCOPED_TRACE(nCut);
        ParseResult r = ParseReport(std::string_view(strFull).substr(0, nCut));
        if (!r.aErrors.empty()) {
            ++nErroneous;
            continue;
        }
        // A cut between records raises no error and leaves fewer blocks. The bound also keeps the
        // index into aLeaks valid in the loop that follows.
        ASSERT_LE(r.aBlocks.size(), aLeaks.size());
        for (std::size_t i = 0; i < r.aBlocks.size(); ++i)
            EXPECT_TRUE(SameBlock(r.aBlocks[i], aLeaks[i]));
    }
    EXPECT_EQ(ParseReport(strFull).aBlocks.size(), aLeaks.size());
    // Guards the loop itself, which would also pass for a reader that gives no blocks and no
    // errors.
    EXPECT_GT(nErroneous, strFull.size() / 2);
}

// Runs fn on a thread with a small stack: reading must not grow the stack with the input.
template <typename Fn> void OnSmallStack(Fn fn)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 512 KB is far less than the megabytes of input, so a reader that recursed once per byte or
    // per repeated piece would overflow.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    // Captures nothing, so that it converts to the plain function pointer pthread_create takes;
    // the work to do comes in through pv.
    auto run = [](void* pv) -> void* {
        (*static_cast<Fn*>(pv))();
        return nullptr;
    };
    // Passes the address of a local, which stays valid because the thread is joined before this
    // function returns.
    ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Gives whole pieces only, so the result may be a little longer than nBytes. It is exact for "00 "
// and 4095 * 8000, as 4095 is a multiple of 3. An empty piece would loop forever.
std::string Repeated(const std::string& strPiece, std::size_t nBytes)
{
    std::string strOut;
    strOut.reserve(nBytes + strPiece.size());
    while (strOut.size() < nBytes)
        strOut += strPiece;
    return strOut;
}

// Lets a test compare other output as a whole, no matter where it was split into views.
std::string Joined(const std::vector<std::string_view>& asv)
{
    std::string strOut;
    for (std::string_view sv : asv)
        strOut.append(sv);
    return strOut;
}

// A line ended by a line break at a multiple of the 4095-byte limit cannot be a cut header:
// what follows a cut header on its line is a row, another header, or the end of the input.
TEST(Report, LineOfTheHeaderLimitWithItsLineBreakIsOtherOutput)
{
    const LeakRecord next = Leak("b.c", 2, 0x10, 3);
    for (std::size_t nChunks : {1u, 2u, 3u}) {
        for (const char* pszEnd : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::to_string(nChunks) + (pszEnd[0] == '\r' ? " CRLF" : " LF"));
            const std::string strLine = std::string(4095 * nChunks, 'x') + pszEnd;
            for (const std::string& strText : {strLine, strLine + RecordText(next)}) {
                ParseResult r = ParseReport(strText);
                EXPECT_TRUE(r.aErrors.empty());
                EXPECT_TRUE(r.aWarnings.empty());
                // Only the second text has a record behind the long line; its block shows that
                // reading goes on after it.
                ASSERT_EQ(r.aBlocks.size(), strText.size() > strLine.size() ? 1u : 0u);
                EXPECT_EQ(Joined(r.asvOther), strLine);
            }
        }
        // At the very end, with no line break, the same text is the library's last record cut.
        ParseResult r = ParseReport(std::string(4095 * nChunks, 'x'));
        // Every 4095 bytes are taken as one cut header, so a text of three times the limit gives
        // three blocks and three warnings.
        EXPECT_EQ(r.aBlocks.size(), nChunks);
        EXPECT_EQ(r.aWarnings.size(), nChunks);
    }
}

// Megabytes on one line, in shapes that resemble pieces of a report, between two records,
// read in linear time (the test runner's timeout bounds it) on a small stack. Most are other
// output; headers joined without line ends are the library's cut headers as far as any
// reader can tell, but the records around them are still read.
TEST(Report, LongLinesAreReadInLinearTimeOnABoundedStack)
{
    const std::size_t cb = 32u << 20;
    const std::string strFirst = RecordText(Leak("a.c", 1, 0x9000, 20));
    const std::string strLast = RecordText(Leak("b.c", 2, 0x10, 3));
    const struct {
        const char* pszWhat;
        std::string strLine;
        // True when the whole line must come back as other output without errors. Headers joined
        // without line ends may be read as records, so for them only the two records around the
        // line are checked.
        bool bOther;
    } aJunk[] = {
        {"digits", std::string(cb, '7'), true},
        {"row values", Repeated("00 ", cb), true},
        {"row values, a multiple of the limit", Repeated("00 ", 4095 * 8000), true},
        {"headers without line ends", Repeated("f(1) Addr 0x00000010 size 1", cb), false},
        {"header pieces", Repeated("(12) Addr 0x", cb) + " size 4", true},
        {"one letter", std::string(cb, 'z'), true},
        {"a multiple of the limit", std::string(4095 * 8000, 'y'), true},
    };
    for (const auto& c : aJunk) {
        SCOPED_TRACE(c.pszWhat);
        const std::string strText = strFirst + c.strLine + "\n" + strLast;
        ParseResult r;
        OnSmallStack([&] { r = ParseReport(strText); });
        // Makes sure that both outer records can be there before front and back are compared.
        ASSERT_GE(r.aBlocks.size(), 2u);
        EXPECT_EQ(r.aBlocks.front().strFile, "a.c");
        EXPECT_TRUE(SameBlock(r.aBlocks.back(), Leak("b.c", 2, 0x10, 3)));
        if (!c.bOther)
            continue;
        EXPECT_TRUE(r.aErrors.empty()) << r.aErrors.front().strMessage;
        EXPECT_EQ(r.aBlocks.size(), 2u);
        ASSERT_EQ(r.asvOther.size(), 1u);
        // One view covers the whole line; the extra byte is the line break added above.
        EXPECT_EQ(r.asvOther[0].size(), c.strLine.size() + 1);
    }

    // The library's own long line: 20,000 cut headers of records without rows, joined, and
    // a last cut header whose rows follow.
    std::string strChain;
    for (int i = 0; i < 20000; ++i)
        strChain += RecordText(LeakWithHeader(5000, 0)).substr(0, 4095);
    strChain += RecordText(LeakWithHeader(5000, 20));
    ParseResult r;
    OnSmallStack([&] { r = ParseReport(strChain + strLast); });
    EXPECT_TRUE(r.aErrors.empty());
    // 20,000 headers without rows and the one with rows each give a warning; the uncut record
    // after them adds a block but no warning. Index 20000 is therefore the cut header that has
    // data, and 20001 the uncut record.
    EXPECT_EQ(r.aWarnings.size(), 20001u);
    ASSERT_EQ(r.aBlocks.size(), 20002u);
    EXPECT_EQ(r.aBlocks[20000].abData, LeakWithHeader(5000, 20).abData);
    EXPECT_TRUE(SameBlock(r.aBlocks[20001], Leak("b.c", 2, 0x10, 3)));
}

// Another thread's whole lines land between the library's writes: between a header and its
// rows, and between rows. They are skipped there; a row that is really missing still fails.
TEST(Report, OtherLinesInsideARecordAreSkipped)
{
    // The 40 bytes of the first record make rows of 16, 16 and 8, so there are places between rows
    // as well as after the header.
    const LeakRecord a = Leak("a.c", 1, 0x9000, 40), b = Leak("b.c", 2, 0x10, 0), c = Leak("c.c", 3, 0x8, 5);
    const std::string strA = RecordText(a);
    std::size_t nRow1 = strA.find("\r\n") + 2, nRow2 = strA.find("\r\n", nRow1) + 2;
    // Holds "(3) Addr 0x", a piece of a header, so it is skipped only if the whole shape of a line
    // is checked.
    const std::string strLog = "[worker] tick (3) Addr 0x\n", strLog2 = "[worker] done\r\n";
    // The header of the third record is 31 bytes long with its CR LF, so splitting there puts a
    // line between that header and its row.
    const std::string strText = strA.substr(0, nRow1) + strLog + strA.substr(nRow1, nRow2 - nRow1) + strLog2 +
                                strLog + strA.substr(nRow2) + strLog + RecordText(b) + RecordText(c).substr(0, 31) +
                                strLog2 + RecordText(c).substr(31);
    ParseResult r = ParseReport(strText);
    ASSERT_TRUE(r.aErrors.empty()) << r.aErrors[0].nLine << ": " << r.aErrors[0].strMessage;
    ASSERT_EQ(r.aBlocks.size(), 3u);
    EXPECT_TRUE(SameBlock(r.aBlocks[0], a));
    EXPECT_TRUE(SameBlock(r.aBlocks[1], b));
    EXPECT_TRUE(SameBlock(r.aBlocks[2], c));
    // Five lines were put in and all must come back in their order, with no byte of a record among
    // them.
    EXPECT_EQ(Joined(r.asvOther), strLog + strLog2 + strLog + strLog + strLog2);

    // The library writes a row and its line end as two texts; a line can come between them.
    std::size_t nRowEnd = strA.find("\r\n", nRow1);
    // Kept in a variable: the other output is views into the input.
    std::string strSplit = strA.substr(0, nRowEnd) + strLog + strA.substr(nRowEnd);
    ParseResult split = ParseReport(strSplit);
    ASSERT_TRUE(split.aErrors.empty()) << split.aErrors[0].strMessage;
    ASSERT_EQ(split.aBlocks.size(), 1u);
    EXPECT_TRUE(SameBlock(split.aBlocks[0], a));
    EXPECT_EQ(Joined(split.asvOther), strLog);

    // The second of three rows goes missing: the last row is short where a full one is due.
    std::string strLost = strA.substr(0, nRow1) + strLog + strA.substr(nRow2);
    ParseResult lost = ParseReport(strLost);
    ASSERT_EQ(lost.aErrors.size(), 1u);
    EXPECT_NE(lost.aErrors[0].strMessage.find("has 8 values, expected 16"), std::string::npos);
}

// Splits a record into the texts the library sends: the header with its line end as one, then for
// each row the values and their CR LF apart. A record of 20 bytes gives 1 + 2 * 2 = 5 texts.
std::vector<std::string> TextsOf(const LeakRecord& rec)
{
    std::string strText = RecordText(rec);
    std::vector<std::string> astr;
    // A header that fills the limit and has no rows is the whole text, since the cut took its line
    // end.
    std::size_t nHeaderEnd = rec.nSize > 0 || strText.size() < 4095 ? strText.find("\r\n") + 2 : strText.size();
    // When the first line end lies beyond 4095 bytes it belongs to a row and not to the header, so
    // the cut header is split off at the limit.
    if (strText.size() >= 4095 && strText.find("\r\n") > 4095)
        nHeaderEnd = 4095;
    astr.push_back(strText.substr(0, nHeaderEnd));
    for (std::size_t nAt = nHeaderEnd; nAt < strText.size();) {
        std::size_t nEnd = strText.find("\r\n", nAt);
        astr.push_back(strText.substr(nAt, nEnd - nAt));
        astr.push_back("\r\n");
        nAt = nEnd + 2;
    }
    return astr;
}

// On Windows each text the library sends arrives whole, so another program's text is told
// apart wherever it lands: inside a row too, between the row and its line end. No header is
// ever cut from its rows there, so a text that looks like a row outside a record is another's.
TEST(Texts, OtherTextsAreSkippedWhereverTheyFall)
{
    const LeakRecord a = Leak("a.c", 1, 0x9000, 20), b = Leak("b.c", 2, 0x10, 0), cut = LeakWithHeader(5000, 3);
    std::vector<std::string> astrA = TextsOf(a), astrCut = TextsOf(cut);
    ASSERT_EQ(astrA.size(), 5u);
    ASSERT_EQ(astrCut.size(), 3u);
    ASSERT_EQ(astrCut[0].size(), 4095u);
    // strOther holds hex pairs but starts with a word, and strLong has the length of a cut header
    // but no row after it; both must be told from the record's own texts.
    const std::string strOther = "worker: 41 42 ", strLines = "two\nlines\r\n", strLong(4095, 'x');
    // Other texts fall at each kind of place: before the header, between header and row, between a
    // row and its line end, and between records. The one of two lines also breaks the lines of the
    // joined text.
    std::vector<std::string> astrTexts = {"41 42 ", strOther, astrA[0], strOther, astrA[1], strLines, astrA[2],
                                          astrA[3], strOther, astrA[4], strLong, strOther, TextsOf(b)[0],
                                          "\r\n", astrCut[0], astrCut[1], strOther, astrCut[2]};
    ParseResult r = ParseTexts(astrTexts);
    ASSERT_TRUE(r.aErrors.empty()) << r.aErrors[0].nLine << ": " << r.aErrors[0].strMessage;
    ASSERT_EQ(r.aBlocks.size(), 3u);
    EXPECT_TRUE(SameBlock(r.aBlocks[0], a));
    EXPECT_TRUE(SameBlock(r.aBlocks[1], b));
    // SameBlock does not fit here, because the cut took part of the name and the fields after it;
    // the data and the mark of a cut name are what remains to compare.
    EXPECT_EQ(r.aBlocks[2].abData, cut.abData);
    EXPECT_TRUE(r.aBlocks[2].bNameCut);
    EXPECT_EQ(r.aWarnings.size(), 1u);
    // Five line ends come before this record: three from the first record's own texts and two from
    // strLines.
    EXPECT_EQ(r.aBlocks[1].nInputLine, 6u); // as in the texts joined
    // Texts next to each other stay separate views here, unlike the lines of ParseReport. The lone
    // CR LF counts as other output because the record before it has size 0 and expects no row.
    EXPECT_EQ(r.asvOther, (std::vector<std::string_view>{"41 42 ", strOther, strOther, strLines, strOther, strLong, strOther,
                                                         "\r\n", strOther}));

    // A row that never came is still an error.
    astrTexts = {astrA[0], strOther, astrA[1], astrA[2], strOther, TextsOf(b)[0]};
    ParseResult lost = ParseTexts(astrTexts);
    ASSERT_EQ(lost.aErrors.size(), 1u);
    EXPECT_NE(lost.aErrors[0].strMessage.find("next header before the block from line 1 is complete: got 1 of 2"),
              std::string::npos)
        << lost.aErrors[0].strMessage;
    // The same loss with no later header to reveal it: the open block is noticed only when the
    // texts run out.
    lost = ParseTexts({astrA[0], astrA[1], astrA[2], strOther});
    ASSERT_EQ(lost.aErrors.size(), 1u);
    EXPECT_NE(lost.aErrors[0].strMessage.find("report ends inside the block"), std::string::npos);
}

TEST(Report, SurvivesGarbage)
{
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Pieces of real records, single line ends, broken header parts and a run as long as the
    // header limit, so random joins reach the reader's special cases. The length given with
    // "\xff\0" keeps the zero byte in the string.
    const std::string astrPieces[] = {"a.c(1) Addr 0x00001000 size 3\r\n",
                                      "41 42 43 ",
                                      "\r\n",
                                      "ff ",
                                      "x(9) Addr 0x0000000000000001 size 40\n",
                                      "\r",
                                      "(",
                                      ") Addr 0x",
                                      " size -",
                                      std::string(4095, 'z'),
                                      "\n",
                                      std::string("\xff\0", 2),
                                      "7"};
    for (int nRound = 0; nRound < 300; ++nRound) {
        std::string strText;
        for (int i = 0; i < 40; ++i)
            strText += astrPieces[rng() % std::size(astrPieces)];
        ParseResult r = ParseReport(strText);
        // Errors are expected and not checked. What must hold for every block, however it came
        // about, is that its data is as long as its size calls for.
        for (const Block& b : r.aBlocks)
            EXPECT_EQ(b.abData.size(), CountedBytes(b.nSize));
    }
}

} // namespace
} // namespace KAVRA::REPORT
