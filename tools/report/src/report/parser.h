// SPDX-License-Identifier: MIT
// Reader for the leak report the allocator writes at unload.
#ifndef KAVRA_REPORT_PARSER_H
#define KAVRA_REPORT_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_line.h"

namespace KAVRA::REPORT {

// The most of a header the library writes: the rest of a longer one is cut off.
constexpr std::size_t kHeaderLimit = kcbReportLine - 1;
constexpr std::size_t kRowValues = 16;

struct Header {
    std::string_view svFile;
    std::int32_t nLine = 0;
    std::uint64_t nAddress = 0;
    int nAddressDigits = 8;
    std::int32_t nSize = 0;
};

enum class HeaderStatus { NotHeader, Ok, OutOfRange };

struct HeaderMatch {
    HeaderStatus status = HeaderStatus::NotHeader;
    Header header;
};

// `svLine` must already be stripped of its line ending.
HeaderMatch MatchHeader(std::string_view svLine);

enum class RowKind { NotRow, Valid, BadDigits, NoTrailingSpace };

struct RowShape {
    RowKind kind = RowKind::NotRow;
    std::size_t nValues = 0;
};

RowShape ScanRow(std::string_view svLine);

struct Block {
    std::string strFile;
    std::int32_t nLine = 0;
    std::uint64_t nAddress = 0;
    int nAddressDigits = 8;
    std::int32_t nSize = 0;
    std::vector<std::uint8_t> abData;
    std::size_t nInputLine = 0;
    std::size_t nInput = 0; // which of the inputs it was read from
    // The header was cut at kHeaderLimit: the name is cut, and the size is the dumped bytes.
    bool bNameCut = false;
};

struct Diagnostic {
    std::size_t nLine = 0;
    std::string strMessage;
};

struct ParseResult {
    std::vector<Block> aBlocks;
    std::vector<Diagnostic> aErrors;
    std::vector<Diagnostic> aWarnings;
    // What is no part of the report, in input order, as views into the input: whole lines
    // of a stream (with their line ends), whole texts of a sequence of texts.
    std::vector<std::string_view> asvOther;
};

// A byte stream: a file, or a program's standard error, where the library's texts arrive
// joined and other output can only be told apart line by line.
ParseResult ParseReport(std::string_view svInput);
// The texts of the debugger output stream one by one, as sent: each of the library's texts
// arrives whole, so other texts are told apart wherever they fall, inside a row included.
// Lines are numbered as in the texts joined.
ParseResult ParseTexts(const std::vector<std::string>& astrTexts);

// Calls fn(line, number) for each LF-separated line, trailing CRs removed.
template <typename Fn> void ForEachLine(std::string_view svText, Fn&& fn)
{
    std::size_t nNumber = 0;
    std::size_t nPos = 0;
    while (nPos < svText.size()) {
        std::size_t nEnd = svText.find('\n', nPos);
        std::size_t nNext = nEnd == std::string_view::npos ? svText.size() : nEnd + 1;
        if (nEnd == std::string_view::npos)
            nEnd = svText.size();
        std::size_t nStop = nEnd;
        while (nStop > nPos && svText[nStop - 1] == '\r')
            --nStop;
        fn(svText.substr(nPos, nStop - nPos), ++nNumber);
        nPos = nNext;
    }
}

} // namespace KAVRA::REPORT

#endif
