// SPDX-License-Identifier: MIT
#include "report/decode.h"

#include <cstdint>

namespace KAVRA::REPORT {
namespace {

// Turns the raw bytes of a text into UTF-8 in place, guided by its byte order mark. DecodeText
// recognises the mark and passes UTF-16 to FromUtf16, which builds a separate string one code
// point at a time through AppendUtf8; a UTF-8 mark is just cut off, and unmarked text stays as it
// is. Whichever way was taken, the result is then searched for NUL bytes. A failure returns false
// with the reason in strError.
bool FromUtf16(const std::string& strIn, bool bBigEndian, std::string& strOut, std::string& strError)
{
    if (strIn.size() % 2 != 0) {
        strError = "UTF-16 text with an odd number of bytes";
        return false;
    }
    // The bytes pass through unsigned char because a negative char would spread its sign over the
    // upper bits. Reading i + 1 relies on the even size checked above.
    auto unit = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(strIn[i]), b = static_cast<unsigned char>(strIn[i + 1]);
        return static_cast<std::uint32_t>(bBigEndian ? a << 8 | b : b << 8 | a);
    };
    strOut.reserve(strIn.size() / 2);
    // Starts at 2 to step over the mark, which DecodeText has already found there.
    for (std::size_t i = 2; i < strIn.size(); i += 2) {
        std::uint32_t c = unit(i);
        // i + 3 must be inside the text before unit(i + 2) may read the second half of the pair.
        if (c >= 0xd800 && c < 0xdc00 && i + 3 < strIn.size() && unit(i + 2) >= 0xdc00 && unit(i + 2) < 0xe000) {
            // Example: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The extra step of
            // i skips the second unit.
            c = 0x10000 + ((c - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
            i += 2;
        } else if (c >= 0xd800 && c < 0xe000) {
            strError = "UTF-16 text with an unpaired surrogate at byte " + std::to_string(i);
            return false;
        }
        AppendUtf8(strOut, c);
    }
    return true;
}

} // namespace

// The caller must pass a valid code point, since surrogates and values above 0x10ffff are not
// refused here. Example: 0x20ac takes the three-byte branch and becomes e2 82 ac.
void AppendUtf8(std::string& strOut, std::uint32_t c)
{
    if (c < 0x80) {
        strOut += static_cast<char>(c);
    } else if (c < 0x800) {
        strOut += static_cast<char>(0xc0 | c >> 6);
        strOut += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        strOut += static_cast<char>(0xe0 | c >> 12);
        strOut += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        strOut += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        strOut += static_cast<char>(0xf0 | c >> 18);
        strOut += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        strOut += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        strOut += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool DecodeText(std::string& strText, std::string& strError)
{
    bool bLe = strText.size() >= 2 && strText[0] == '\xff' && strText[1] == '\xfe';
    bool bBe = strText.size() >= 2 && strText[0] == '\xfe' && strText[1] == '\xff';
    if (bLe || bBe) {
        std::string strUtf8;
        if (!FromUtf16(strText, bBe, strUtf8, strError))
            return false;
        // Replaced only after the whole conversion succeeded, so a conversion error leaves strText
        // as it came.
        strText = std::move(strUtf8);
    } else if (strText.compare(0, 3, "\xef\xbb\xbf") == 0) {
        strText.erase(0, 3);
    }
    // Runs after the conversion, as UTF-16 holds a zero byte in every ASCII character. The offset
    // therefore counts in the UTF-8 text without its mark.
    std::size_t nNul = strText.find('\0');
    if (nNul != std::string::npos) {
        strError = "not text: NUL byte at offset " + std::to_string(nNul) +
                   (bLe || bBe ? "" : " (UTF-16 without a byte order mark?)");
        return false;
    }
    return true;
}

} // namespace KAVRA::REPORT
