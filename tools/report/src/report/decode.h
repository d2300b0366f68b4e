// Turns a report or baseline file as Windows tools save it into the bytes the parsers read.
#pragma once

#include <string>

namespace kavra::report {

// UTF-8 with a byte order mark loses the mark; UTF-16 (LE or BE) with one becomes UTF-8.
// Anything else passes through as it is, since file names need not be UTF-8. Returns false,
// with the reason in `error`, for input that cannot be text the tool reads: broken UTF-16, or
// NUL bytes (the library never writes one; UTF-16 without a mark is full of them).
bool decode_text(std::string& text, std::string& error);

}  // namespace kavra::report
