// SPDX-License-Identifier: MIT
// Turns a report or baseline file as Windows tools save it into the bytes the parsers read.
#ifndef KAVRA_REPORT_DECODE_H
#define KAVRA_REPORT_DECODE_H

#include <cstdint>
#include <string>

namespace KAVRA::REPORT {

// UTF-8 with a byte order mark loses the mark; UTF-16 (LE or BE) with one becomes UTF-8.
// Anything else passes through as it is, since file names need not be UTF-8. Returns false,
// with the reason in `strError`, for input that cannot be text the tool reads: broken UTF-16, or
// NUL bytes (the library never writes one; UTF-16 without a mark is full of them).
// Appends the code point c (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& strOut, std::uint32_t c);

bool DecodeText(std::string& strText, std::string& strError);

} // namespace KAVRA::REPORT

#endif
