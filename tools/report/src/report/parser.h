// Reader for the leak report the allocator writes at unload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::report {

// The library formats each header into a 4096-byte buffer.
constexpr std::size_t kHeaderLimit = 4095;
constexpr std::size_t kRowValues = 16;

struct Header {
    std::string_view file;
    std::int32_t line = 0;
    std::uint64_t address = 0;
    int address_digits = 8;
    std::int32_t size = 0;
};

enum class HeaderStatus { NotHeader, Ok, OutOfRange };

struct HeaderMatch {
    HeaderStatus status = HeaderStatus::NotHeader;
    Header header;
};

// `line` must already be stripped of its line ending.
HeaderMatch match_header(std::string_view line);

enum class RowKind { NotRow, Valid, BadDigits, NoTrailingSpace };

struct RowShape {
    RowKind kind = RowKind::NotRow;
    std::size_t values = 0;
};

RowShape scan_row(std::string_view line);

struct Block {
    std::string file;
    std::int32_t line = 0;
    std::uint64_t address = 0;
    int address_digits = 8;
    std::int32_t size = 0;
    std::vector<std::uint8_t> data;
    std::size_t input_line = 0;
    // The header was cut at kHeaderLimit: the name is cut, and the size is the dumped bytes.
    bool name_cut = false;
};

struct Diagnostic {
    std::size_t line = 0;
    std::string message;
};

struct ParseResult {
    std::vector<Block> blocks;
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;
    // Lines (numbered as for_each_line does) that are no part of the report.
    std::vector<std::size_t> other_lines;
};

ParseResult parse_report(std::string_view input);

// Calls fn(line, number) for each LF-separated line, trailing CRs removed.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::size_t stop = end;
        while (stop > pos && text[stop - 1] == '\r') --stop;
        fn(text.substr(pos, stop - pos), ++number);
        pos = next;
    }
}

}  // namespace kavra::report
