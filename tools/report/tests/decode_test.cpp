// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "report/decode.h"

namespace KAVRA::REPORT {
namespace {

// Checks how DecodeText turns saved bytes into plain text. Each case copies its bytes into a
// string that DecodeText rewrites in place, then compares the text or, on refusal, looks for the
// reason in strError. Utf16 builds inputs by writing a byte order mark and widening each char with
// a zero byte, which is right for ASCII only.
std::string Utf16(const std::string& strAsciiOrPairs, bool bBigEndian)
{
    std::string strOut = bBigEndian ? "\xfe\xff" : "\xff\xfe";
    for (char c : strAsciiOrPairs) {
        // Braces make a string of these two chars; parentheses would take the first one as a
        // count.
        strOut += bBigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return strOut;
}

// What Notepad and a PowerShell redirect save must read as the plain file does.
TEST(Decode, ByteOrderMarksReadAsThePlainText)
{
    const std::string strPlain = "a.c(3) Addr 0x00001000 size 2\r\n61 62 \r\n";
    // Texts with NUL bytes pass their length, because a bare literal would end at the first NUL.
    // The literal is split before "c", which would otherwise be read as another digit of the hex
    // escape. The units d83d and de00 join into one character of four UTF-8 bytes.
    const struct {
        const char* pszWhat;
        std::string strSaved;
        std::string strRead;
    } aCases[] = {
        {"plain", strPlain, strPlain},
        {"UTF-8 with mark", "\xef\xbb\xbf" + strPlain, strPlain},
        {"UTF-16 LE", Utf16(strPlain, false), strPlain},
        {"UTF-16 BE", Utf16(strPlain, true), strPlain},
        {"UTF-16 LE, e acute",
         std::string("\xff\xfe"
                     "c\0"
                     "\xe9\0"
                     ".\0",
                     8),
         "c\xc3\xa9."},
        {"UTF-16 BE, euro sign", std::string("\xfe\xff\x20\xac", 4), "\xe2\x82\xac"},
        {"UTF-16 LE, surrogate pair", std::string("\xff\xfe\x3d\xd8\x00\xde", 6), "\xf0\x9f\x98\x80"},
        {"Latin-1 name stays as it is", "caf\xe9.c(1)\n", "caf\xe9.c(1)\n"},
        {"empty", "", ""},
        {"mark only", "\xff\xfe", ""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        std::string strText = c.strSaved, strError;
        ASSERT_TRUE(DecodeText(strText, strError)) << strError;
        EXPECT_EQ(strText, c.strRead);
    }
}

TEST(Decode, UndecodableInputIsRefused)
{
    // The UTF-32 LE text begins with the UTF-16 LE mark, so it is read as UTF-16 and its first
    // unit is a NUL. The lone high surrogate is followed by "a" where a low one has to stand.
    const struct {
        const char* pszWhat;
        std::string strSaved;
        const char* pszReason;
    } aCases[] = {
        {"odd UTF-16 length",
         std::string("\xff\xfe"
                     "a\0"
                     "b",
                     5),
         "odd number of bytes"},
        {"lone high surrogate",
         std::string("\xff\xfe\x3d\xd8"
                     "a\0",
                     6),
         "unpaired surrogate"},
        {"lone low surrogate", std::string("\xfe\xff\xde\x00", 4), "unpaired surrogate"},
        {"UTF-16 without a mark", std::string("a\0.\0c\0", 6), "without a byte order mark"},
        {"NUL after a UTF-8 mark",
         std::string("\xef\xbb\xbf"
                     "a\0",
                     5),
         "NUL byte"},
        {"UTF-32 LE",
         std::string("\xff\xfe\0\0"
                     "a\0\0\0",
                     8),
         "NUL byte"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        std::string strText = c.strSaved, strError;
        EXPECT_FALSE(DecodeText(strText, strError));
        EXPECT_NE(strError.find(c.pszReason), std::string::npos) << strError;
    }
}

} // namespace
} // namespace KAVRA::REPORT
