// SPDX-License-Identifier: MIT
#include "report/baseline.h"

#include <algorithm>

#include "report/digits.h"

namespace KAVRA::REPORT {
namespace {

// Turns the text of a list of accepted leaks into a map from file and line to the number of blocks
// allowed there, and answers lookups in it. ParseBaseline trims each line, hands what is left to
// ParseEntry and stores the entry through Add, or records an error with the line number. A bad
// line does not stop the rest from being read.
constexpr std::string_view kBlank = " \t";

std::string_view Trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(kBlank);
    return s.substr(b, e - b + 1);
}

// Undoes the %XX that FormatBaseline puts on a first byte: "%23tmp.c" gives 2 * 16 + 3 = 35, so
// "#tmp.c". A name without two hex digits after the '%' is kept as it is.
std::string UnescapeFirst(std::string_view svFile)
{
    if (svFile.size() < 3 || svFile[0] != '%')
        return std::string(svFile);
    int nHigh = HexValueAnyCase(svFile[1]);
    int nLow = HexValueAnyCase(svFile[2]);
    if (nHigh < 0 || nLow < 0)
        return std::string(svFile);
    std::string strOut(1, static_cast<char>(nHigh * 16 + nLow));
    strOut.append(svFile.substr(3));
    return strOut;
}

struct Entry {
    std::string strFile;
    std::int32_t nLine = 0;
    Allowance allowance;
};

// Returns an error message, empty on success.
std::string ParseEntry(std::string_view svText, Entry& entry)
{
    // Text not ending in ')' must end in a count, so "a b.c(12) 5" splits at its last blank and
    // the blank in the name survives. The caller passes no empty text, which back() needs.
    if (svText.back() != ')') {
        std::size_t nGap = svText.find_last_of(kBlank);
        if (nGap == std::string_view::npos)
            return "expected file(line) with an optional block count";
        std::int64_t nCount = 0;
        if (!ParseDecimal(svText.substr(nGap + 1), false, 18, INT64_MAX, nCount)) {
            return "block count must be a non-negative number";
        }
        entry.allowance.nMaxBlocks = static_cast<std::uint64_t>(nCount);
        svText = Trim(svText.substr(0, nGap));
        if (svText.empty() || svText.back() != ')')
            return "expected file(line) before the block count";
    }
    std::size_t nOpen = svText.rfind('(');
    std::int64_t nLine = 0;
    if (nOpen == std::string_view::npos ||
        !ParseDecimal(svText.substr(nOpen + 1, svText.size() - nOpen - 2), true, 18, INT32_MAX, nLine)) {
        return "expected file(line) with a decimal line number";
    }
    entry.strFile = UnescapeFirst(svText.substr(0, nOpen));
    entry.nLine = static_cast<std::int32_t>(nLine);
    return {};
}

} // namespace

void CBaseline::Add(std::string strFile, std::int32_t nLine, Allowance allowance)
{
    auto [it, added] = m_mapEntries.try_emplace({std::move(strFile), nLine}, allowance);
    if (added)
        return;
    // A repeated site keeps the looser allowance: 3 and 5 give 5, and an entry without a count
    // lifts the limit, whatever their order.
    auto& nCurrent = it->second.nMaxBlocks;
    if (!nCurrent || !allowance.nMaxBlocks)
        nCurrent.reset();
    else
        nCurrent = std::max(*nCurrent, *allowance.nMaxBlocks);
}

const Allowance* CBaseline::Find(const std::string& strFile, std::int32_t nLine) const
{
    auto it = m_mapEntries.find({strFile, nLine});
    return it == m_mapEntries.end() ? nullptr : &it->second;
}

BaselineParse ParseBaseline(std::string_view svText)
{
    BaselineParse result;
    ForEachLine(svText, [&](std::string_view svRaw, std::size_t nNumber) {
        std::string_view svLine = Trim(svRaw);
        if (svLine.empty() || svLine[0] == '#')
            return;
        Entry entry;
        std::string strProblem = ParseEntry(svLine, entry);
        if (!strProblem.empty()) {
            result.aErrors.push_back({nNumber, std::move(strProblem)});
            return;
        }
        result.baseline.Add(std::move(entry.strFile), entry.nLine, entry.allowance);
    });
    return result;
}

} // namespace KAVRA::REPORT
