// SPDX-License-Identifier: MIT
// Reading and writing digits, for the report parser, the baseline, the command line and the
// writers alike.
#ifndef KAVRA_REPORT_DIGITS_H
#define KAVRA_REPORT_DIGITS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KAVRA::REPORT {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit values by byte, -1 for any other byte. Rows dominate the input; a table keeps the
// per-byte work small even in unoptimized builds. The library writes lowercase only, so the
// report reader takes lowercase alone; files people write take either case.
struct HexTable {
    signed char anLower[256];
    signed char anAnyCase[256];
    constexpr HexTable() : anLower(), anAnyCase()
    {
        for (int i = 0; i < 256; ++i) {
            anLower[i] = -1;
            anAnyCase[i] = -1;
        }
        for (int i = 0; i < 10; ++i) {
            anLower['0' + i] = static_cast<signed char>(i);
            anAnyCase['0' + i] = static_cast<signed char>(i);
        }
        for (int i = 0; i < 6; ++i) {
            anLower['a' + i] = static_cast<signed char>(10 + i);
            anAnyCase['a' + i] = static_cast<signed char>(10 + i);
            anAnyCase['A' + i] = static_cast<signed char>(10 + i);
        }
    }
};
inline constexpr HexTable kHexTable;

inline int HexValue(char c) { return kHexTable.anLower[static_cast<unsigned char>(c)]; }
inline int HexValueAnyCase(char c) { return kHexTable.anAnyCase[static_cast<unsigned char>(c)]; }

// Decimal digits, led by one '-' when `bAllowSign`: at most `nMaxDigits` of them (no more
// than 18), the value within [-nLimit - 1, nLimit]. Anything else returns false and leaves `nOut`.
inline bool ParseDecimal(std::string_view svText, bool bAllowSign, std::size_t nMaxDigits, std::int64_t nLimit,
                         std::int64_t& nOut)
{
    bool bNegative = bAllowSign && !svText.empty() && svText[0] == '-';
    if (bNegative)
        svText.remove_prefix(1);
    if (svText.empty() || svText.size() > nMaxDigits || svText.size() > 18)
        return false;
    std::int64_t nValue = 0;
    for (char c : svText) {
        if (!IsDigit(c))
            return false;
        nValue = nValue * 10 + (c - '0');
    }
    if ((bNegative ? nValue - 1 : nValue) > nLimit)
        return false;
    nOut = bNegative ? -nValue : nValue;
    return true;
}

} // namespace KAVRA::REPORT

#endif
