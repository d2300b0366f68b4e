// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "report/digits.h"

namespace KAVRA::REPORT {
namespace {

// The report reader must refuse uppercase digits (the library never writes them), while the
// baseline, which people edit, takes both cases.
TEST(Digits, HexValueByCase)
{
    // Next to the accepted digits the table holds the characters just outside each range ('/' and
    // ':' around '0' to '9', '@' and 'G' around 'A' to 'F', '`' and 'g' around 'a' to 'f'), so a
    // bound that is off by one fails here. '\xff' and '\xe0' are negative where char is signed.
    const struct {
        char c;
        int nLower;
        int nAnyCase;
    } aCases[] = {
        {'0', 0, 0},   {'9', 9, 9},    {'a', 10, 10},    {'f', 15, 15},    {'A', -1, 10}, {'F', -1, 15},
        {'g', -1, -1}, {'G', -1, -1},  {'/', -1, -1},    {':', -1, -1},    {'@', -1, -1}, {'`', -1, -1},
        {' ', -1, -1}, {'\0', -1, -1}, {'\xff', -1, -1}, {'\xe0', -1, -1},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(std::string("byte ") + std::to_string(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(HexValue(c.c), c.nLower);
        EXPECT_EQ(HexValueAnyCase(c.c), c.nAnyCase);
        EXPECT_EQ(IsDigit(c.c), c.c >= '0' && c.c <= '9');
    }
    // The lookup tables must agree with the parsers in the other direction. Below 10 both tables
    // hold the same decimal digits, so HexValue takes them from kHexUpper too; from 10 on it must
    // answer -1.
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(HexValue(kHexLower[v]), v);
        EXPECT_EQ(HexValueAnyCase(kHexUpper[v]), v);
        EXPECT_EQ(HexValue(kHexUpper[v]), v < 10 ? v : -1);
    }
}

TEST(Digits, ParseDecimal)
{
    // No accepted row yields 77, so finding it afterwards proves that a refused text left the
    // output untouched.
    const std::int64_t kUnset = 77;
    // The limit is lopsided, like two's complement: a negative number may reach -nLimit - 1. With
    // INT32_MAX, -2147483648 passes and -2147483649 fails; with a limit of 0, -1 passes but -2 and
    // 1 fail.
    const struct {
        const char* pszText;
        bool bAllowSign;
        std::size_t nMaxDigits;
        std::int64_t nLimit;
        bool bOk;
        std::int64_t nValue;
    } aCases[] = {
        {"0", false, 18, INT64_MAX, true, 0},
        {"123", false, 18, INT64_MAX, true, 123},
        {"007", false, 3, INT64_MAX, true, 7},
        {"0007", false, 3, INT64_MAX, false, kUnset}, // leading zeros count as digits
        {"", false, 18, INT64_MAX, false, kUnset},
        {"-", true, 18, INT64_MAX, false, kUnset},
        {"-5", false, 18, INT64_MAX, false, kUnset},
        {"+5", true, 18, INT64_MAX, false, kUnset},
        {"-5", true, 18, INT64_MAX, true, -5},
        {"-0", true, 18, 0, true, 0},
        {"-1", true, 18, 0, true, -1},
        {"-2", true, 18, 0, false, kUnset},
        {"1", true, 18, 0, false, kUnset},
        {"-999999999999999999", true, 18, INT64_MAX, true, -999999999999999999},
        {"--5", true, 18, INT64_MAX, false, kUnset},
        {"5-", true, 18, INT64_MAX, false, kUnset},
        {"1 2", false, 18, INT64_MAX, false, kUnset},
        {"12a", false, 18, INT64_MAX, false, kUnset},
        {"2147483647", true, 10, INT32_MAX, true, INT32_MAX},
        {"2147483648", true, 10, INT32_MAX, false, kUnset},
        {"-2147483648", true, 10, INT32_MAX, true, INT32_MIN},
        {"-2147483649", true, 10, INT32_MAX, false, kUnset},
        {"00000000001", true, 10, INT32_MAX, false, kUnset},
        {"999999999999999999", false, 18, INT64_MAX, true, 999999999999999999},
        {"1000000000000000000", false, 19, INT64_MAX, false, kUnset}, // never more than 18
        {"999999999999", false, 12, INT64_MAX, true, 999999999999},
        {"1000000000000", false, 12, INT64_MAX, false, kUnset},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszText);
        // Reset for each row, so that a value stored by one row cannot hide a missing write in the
        // next.
        std::int64_t nValue = kUnset;
        EXPECT_EQ(ParseDecimal(c.pszText, c.bAllowSign, c.nMaxDigits, c.nLimit, nValue), c.bOk);
        EXPECT_EQ(nValue, c.nValue);
    }
}

} // namespace
} // namespace KAVRA::REPORT
