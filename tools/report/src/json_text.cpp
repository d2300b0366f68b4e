// SPDX-License-Identifier: MIT
#include "report/json_text.h"

#include "report/digits.h"

namespace KAVRA::REPORT {
namespace {

void AppendUnicodeEscape(std::string& strOut, unsigned char c)
{
    strOut += "\\u00";
    strOut += kHexLower[c >> 4];
    strOut += kHexLower[c & 15];
}

void AppendAscii(std::string& strOut, unsigned char c)
{
    switch (c) {
    case '"':
        strOut += "\\\"";
        break;
    case '\\':
        strOut += "\\\\";
        break;
    case '\n':
        strOut += "\\n";
        break;
    case '\r':
        strOut += "\\r";
        break;
    case '\t':
        strOut += "\\t";
        break;
    default:
        if (c < 0x20)
            AppendUnicodeEscape(strOut, c);
        else
            strOut += static_cast<char>(c);
    }
}

} // namespace

// Returns 2, 3 or 4 for a well-formed sequence at i, else 0. ASCII gives 0 as well, so callers
// test for it first; i must be inside s.
std::size_t Utf8Length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // Lead bytes C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
    std::size_t nLen = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (c > 0xF4 || nLen == 0 || i + nLen > s.size())
        return 0;
    for (std::size_t k = 1; k < nLen; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    unsigned char bSecond = byte(i + 1);
    if (c == 0xE0 && bSecond < 0xA0)
        return 0; // overlong
    if (c == 0xED && bSecond >= 0xA0)
        return 0; // surrogate
    if (c == 0xF0 && bSecond < 0x90)
        return 0; // overlong
    if (c == 0xF4 && bSecond >= 0x90)
        return 0; // above U+10FFFF
    return nLen;
}

void AppendJsonString(std::string& strOut, std::string_view svBytes)
{
    strOut += '"';
    for (std::size_t i = 0; i < svBytes.size();) {
        auto c = static_cast<unsigned char>(svBytes[i]);
        if (c < 0x80) {
            AppendAscii(strOut, c);
            ++i;
        } else if (std::size_t nLen = Utf8Length(svBytes, i)) {
            strOut.append(svBytes.substr(i, nLen));
            i += nLen;
        } else {
            // Only one byte is consumed, so reading resumes at the next: in E2 82 41 the first two
            // are escaped and the 'A' survives.
            AppendUnicodeEscape(strOut, c);
            ++i;
        }
    }
    strOut += '"';
}

void AppendHex(std::string& strOut, const std::vector<std::uint8_t>& abData)
{
    std::size_t nAt = strOut.size();
    strOut.resize(nAt + abData.size() * 2);
    // Taken after the resize, which may move the buffer.
    char* p = &strOut[nAt];
    for (std::uint8_t b : abData) {
        *p++ = kHexLower[b >> 4];
        *p++ = kHexLower[b & 15];
    }
}

// Fills from the right and keeps the zeros on the left: 0x1234 with 8 digits gives 0x00001234.
// Digits beyond nDigits are dropped.
std::string AddressText(std::uint64_t nAddress, int nDigits)
{
    std::string strText(static_cast<std::size_t>(nDigits), '0');
    for (int i = nDigits - 1; i >= 0 && nAddress != 0; --i) {
        strText[static_cast<std::size_t>(i)] = kHexLower[nAddress & 15];
        nAddress >>= 4;
    }
    return "0x" + strText;
}

} // namespace KAVRA::REPORT
