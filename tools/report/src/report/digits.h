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

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit values by byte, -1 for any other byte. Rows dominate the input; a table keeps the
// per-byte work small even in unoptimized builds. The library writes lowercase only, so the
// report reader takes lowercase alone; files people write take either case.
struct HexTable {
    signed char lower[256];
    signed char any_case[256];
    constexpr HexTable() : lower(), any_case()
    {
        for (int i = 0; i < 256; ++i) {
            lower[i] = -1;
            any_case[i] = -1;
        }
        for (int i = 0; i < 10; ++i) {
            lower['0' + i] = static_cast<signed char>(i);
            any_case['0' + i] = static_cast<signed char>(i);
        }
        for (int i = 0; i < 6; ++i) {
            lower['a' + i] = static_cast<signed char>(10 + i);
            any_case['a' + i] = static_cast<signed char>(10 + i);
            any_case['A' + i] = static_cast<signed char>(10 + i);
        }
    }
};
inline constexpr HexTable kHexTable;

inline int hex_value(char c) { return kHexTable.lower[static_cast<unsigned char>(c)]; }
inline int hex_value_any_case(char c) { return kHexTable.any_case[static_cast<unsigned char>(c)]; }

// Decimal digits, led by one '-' when `allow_sign`: at most `max_digits` of them (no more
// than 18), the value within [-limit - 1, limit]. Anything else returns false and leaves `out`.
inline bool parse_decimal(std::string_view text, bool allow_sign, std::size_t max_digits, std::int64_t limit,
                          std::int64_t& out)
{
    bool negative = allow_sign && !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || text.size() > max_digits || text.size() > 18)
        return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    if ((negative ? value - 1 : value) > limit)
        return false;
    out = negative ? -value : value;
    return true;
}

} // namespace KAVRA::REPORT

#endif
