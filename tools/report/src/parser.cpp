#include "report/parser.h"

#include <algorithm>
#include <optional>

namespace kavra::report {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kSizeTag = " size ";
constexpr std::string_view kAddrTag = ") Addr 0x";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rows dominate the input; a table keeps the per-byte work small even in
// unoptimized builds.
struct HexTable {
    signed char value[256];
    constexpr HexTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) value['a' + i] = static_cast<signed char>(10 + i);
    }
};
constexpr HexTable kHexTable;

int hex_value(char c) { return kHexTable.value[static_cast<unsigned char>(c)]; }

// Start of an optionally negative decimal that ends at `end`, or npos.
std::size_t int_start_before(std::string_view s, std::size_t end) {
    std::size_t i = end;
    while (i > 0 && is_digit(s[i - 1])) --i;
    if (i == end) return npos;
    if (i > 0 && s[i - 1] == '-') --i;
    return i;
}

std::optional<std::int32_t> to_int32(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool ends_with_at(std::string_view s, std::size_t end, std::string_view tag) {
    return end >= tag.size() && s.substr(end - tag.size(), tag.size()) == tag;
}

std::uint64_t parse_hex(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) value = (value << 4) | static_cast<unsigned>(hex_value(c));
    return value;
}

}  // namespace

// Parsed from the end: the file name may itself contain "(n) Addr 0x...".
HeaderMatch match_header(std::string_view line) {
    HeaderMatch m;
    std::size_t size_begin = int_start_before(line, line.size());
    if (size_begin == npos || !ends_with_at(line, size_begin, kSizeTag)) return m;
    std::size_t hex_end = size_begin - kSizeTag.size();
    std::size_t hex_begin = hex_end;
    while (hex_begin > 0 && hex_value(line[hex_begin - 1]) >= 0) --hex_begin;
    std::size_t digits = hex_end - hex_begin;
    if (digits < 8 || digits > 16 || !ends_with_at(line, hex_begin, kAddrTag)) return m;
    std::size_t close = hex_begin - kAddrTag.size();
    std::size_t line_begin = int_start_before(line, close);
    if (line_begin == npos || line_begin == 0 || line[line_begin - 1] != '(') return m;

    auto number = to_int32(line.substr(line_begin, close - line_begin));
    auto size = to_int32(line.substr(size_begin));
    if (!number || !size) {
        m.status = HeaderStatus::OutOfRange;
        return m;
    }
    m.status = HeaderStatus::Ok;
    m.header.file = line.substr(0, line_begin - 1);
    m.header.line = *number;
    m.header.address = parse_hex(line.substr(hex_begin, digits));
    m.header.address_digits = static_cast<int>(digits);
    m.header.size = *size;
    return m;
}

RowShape scan_row(std::string_view line) {
    std::size_t n = line.size();
    if (n < 2 || n % 3 == 1) return {};
    bool hex_ok = true;
    const auto* hex = kHexTable.value;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    for (std::size_t i = 0; i < n; i += 3, p += 3) {
        if (p[0] == ' ' || p[1] == ' ' || p[0] == '\t' || p[1] == '\t') return {};
        if (i + 2 < n && p[2] != ' ') return {};
        if ((hex[p[0]] | hex[p[1]]) < 0) hex_ok = false;
    }
    RowShape shape{RowKind::Valid, (n + 1) / 3};
    if (!hex_ok) shape.kind = RowKind::BadDigits;
    else if (n % 3 == 2) shape.kind = RowKind::NoTrailingSpace;
    return shape;
}

namespace {

std::size_t rows_for(std::int32_t size) {
    return size <= 0 ? 0 : (static_cast<std::size_t>(size) + kRowValues - 1) / kRowValues;
}

std::string count_text(std::size_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// Whether an unterminated last line could be the start of a header that the end of the
// input cut off: "(", a line number, then a prefix of ") Addr 0x<hex> size <n>".
bool is_header_start(std::string_view line) {
    std::size_t open = line.rfind('(');
    if (open == npos) return false;
    std::string_view t = line.substr(open + 1);
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == digits) return false;
    auto follows = [&](std::string_view literal) {
        std::size_t n = std::min(literal.size(), t.size() - i);
        if (t.substr(i, n) != literal.substr(0, n)) return false;
        i += n;
        return true;
    };
    if (i == t.size()) return true;
    if (!follows(") Addr 0x")) return false;
    while (i < t.size() && hex_value(t[i]) >= 0) ++i;
    if (i == t.size()) return true;
    if (!follows(kSizeTag)) return false;
    if (i < t.size() && t[i] == '-') ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i == t.size();
}

class Parser {
public:
    void feed(std::string_view line, std::size_t number) {
        consumed_ = false;
        last_was_cut_header_ = false;
        if (!open_ || !feed_row(line, number)) feed_outside(line, number);
        if (!consumed_) result_.other_lines.push_back(number);
    }

    // `last` is the input's last line when it has no line end: the library ends every
    // text it writes with one, so such a line was cut off.
    ParseResult finish(std::optional<std::string_view> last, std::size_t number) {
        if (open_ && cut_) {
            close_cut_block();
        } else if (open_) {
            error(open_->input_line, "report ends inside the block from " + origin() +
                                         ": " + progress_text() + " (cut-off report?)");
        } else if (last && !last_was_cut_header_ &&
                   (match_header(*last).status != HeaderStatus::NotHeader || is_header_start(*last))) {
            error(number, "report ends inside a header line (cut-off report?)");
        }
        return std::move(result_);
    }

private:
    void error(std::size_t line, std::string message) {
        result_.errors.push_back({line, std::move(message)});
    }

    std::string origin() const {
        return "line " + std::to_string(open_->input_line);
    }

    std::string progress_text() const {
        return "got " + std::to_string(rows_seen_) + " of " + count_text(rows_expected_, "hex row");
    }

    void abandon_block() {
        open_.reset();
        skipping_rows_ = true;
    }

    // Returns true when the line was consumed as part of the open block.
    bool feed_row(std::string_view line, std::size_t number) {
        RowShape shape = scan_row(line);
        if (shape.kind == RowKind::NotRow) {
            if (cut_) {
                close_cut_block();
                return false;
            }
            bool header = match_header(line).status != HeaderStatus::NotHeader;
            error(number, std::string(header ? "next header" : "other text") +
                              " before the block from " + origin() + " is complete: " +
                              progress_text() + " (cut-off report?)");
            open_.reset();
            return false;
        }
        consumed_ = true;
        if (shape.kind == RowKind::BadDigits) {
            error(number, "bad hex digit in a row of the block from " + origin() +
                              " (values are two lowercase hex digits)");
        } else if (shape.kind == RowKind::NoTrailingSpace) {
            error(number, "hex row lacks the space after its last value");
        } else if (cut_ ? shape.values > kRowValues : shape.values != expected_values()) {
            error(number, "hex row has " + count_text(shape.values, "value") + ", expected " +
                              std::to_string(cut_ ? kRowValues : expected_values()));
        } else {
            append_row(line);
            return true;
        }
        cut_ = false;
        abandon_block();
        return true;
    }

    std::size_t expected_values() const {
        std::size_t done = rows_seen_ * kRowValues;
        return std::min(kRowValues, static_cast<std::size_t>(open_->size) - done);
    }

    void append_row(std::string_view line) {
        std::vector<std::uint8_t>& data = open_->data;
        std::size_t at = data.size();
        data.resize(at + line.size() / 3);
        const auto* hex = kHexTable.value;
        const auto* in = reinterpret_cast<const unsigned char*>(line.data());
        for (std::uint8_t* out = data.data() + at; out != data.data() + data.size(); ++out, in += 3) {
            *out = static_cast<std::uint8_t>(hex[in[0]] << 4 | hex[in[1]]);
        }
        ++rows_seen_;
        if (cut_) {
            // Only the last row of a dump is short.
            if (line.size() / 3 < kRowValues) close_cut_block();
        } else if (rows_seen_ == rows_expected_) {
            result_.blocks.push_back(std::move(*open_));
            open_.reset();
        }
    }

    void feed_outside(std::string_view line, std::size_t number) {
        if (skipping_rows_) {
            if (scan_row(line).kind != RowKind::NotRow) {
                consumed_ = true;
                return;
            }
            skipping_rows_ = false;
        }
        if (line.size() >= kHeaderLimit && is_cut_header(line, number)) return;
        HeaderMatch m = match_header(line);
        if (m.status == HeaderStatus::Ok) {
            consumed_ = true;
            start_block(m.header, number);
        } else if (m.status == HeaderStatus::OutOfRange) {
            consumed_ = true;
            error(number, "header line or size out of range");
            skipping_rows_ = true;
        } else if (scan_row(line).kind == RowKind::Valid) {
            consumed_ = true;
            error(number, "hex row without a header (header cut off or missing?)");
            skipping_rows_ = true;
        }
    }

    // A header cut at the buffer limit loses its line end, so whatever the library wrote
    // next (the block's first row, the next header, or nothing) lands on the same line at
    // exactly that offset. The cut text still names the site; the rows give the size.
    bool is_cut_header(std::string_view line, std::size_t number) {
        if (!could_follow_cut_header(line.substr(kHeaderLimit))) return false;
        std::string_view head = line.substr(0, kHeaderLimit);
        std::string_view tail = line.substr(kHeaderLimit);
        bool tail_row = !tail.empty() && scan_row(tail).kind != RowKind::NotRow;
        bool tail_header = !tail.empty() && !tail_row;
        consumed_ = true;
        result_.warnings.push_back(
            {number, "header cut at " + std::to_string(kHeaderLimit) +
                         " bytes (file name too long for the library's buffer); its site is read with the name cut"});
        Block b;
        b.name_cut = true;
        b.input_line = number;
        std::string_view text = head;
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        HeaderMatch m = match_header(text);
        if (m.status == HeaderStatus::Ok) {
            // Only the line end was lost; the size may have lost digits.
            b.file.assign(m.header.file);
            b.line = m.header.line;
            b.address = m.header.address;
            b.address_digits = m.header.address_digits;
        } else {
            split_cut_site(text, b);
        }
        open_ = std::move(b);
        cut_ = true;
        rows_seen_ = 0;
        if (tail_row) {
            feed_row(tail, number);
        } else {
            close_cut_block();
            if (tail_header) feed_outside(tail, number);
        }
        last_was_cut_header_ = !tail_header;
        return true;
    }

    // What the library may write right after a cut header: a row, another header (cut or
    // not), or nothing more.
    static bool could_follow_cut_header(std::string_view tail) {
        while (tail.size() >= kHeaderLimit && match_header(tail).status == HeaderStatus::NotHeader &&
               scan_row(tail).kind == RowKind::NotRow) {
            tail.remove_prefix(kHeaderLimit);
        }
        return tail.empty() || match_header(tail).status != HeaderStatus::NotHeader ||
               scan_row(tail).kind != RowKind::NotRow;
    }

    // "name(line) Addr 0x..." cut after the line number keeps it; otherwise the whole
    // text is the (cut) name.
    static void split_cut_site(std::string_view head, Block& b) {
        std::size_t open = head.rfind('(');
        if (open != npos) {
            std::size_t close = head.find(')', open);
            if (close != npos && int_start_before(head, close) == open + 1) {
                if (auto n = to_int32(head.substr(open + 1, close - open - 1))) {
                    b.file.assign(head.substr(0, open));
                    b.line = *n;
                    return;
                }
            }
        }
        b.file.assign(head);
    }

    void close_cut_block() {
        open_->size = static_cast<std::int32_t>(std::min<std::size_t>(open_->data.size(), INT32_MAX));
        result_.blocks.push_back(std::move(*open_));
        open_.reset();
        cut_ = false;
    }

    void start_block(const Header& h, std::size_t number) {
        Block b;
        b.file.assign(h.file);
        b.line = h.line;
        b.address = h.address;
        b.address_digits = h.address_digits;
        b.size = h.size;
        b.input_line = number;
        rows_expected_ = rows_for(h.size);
        rows_seen_ = 0;
        if (rows_expected_ == 0) {
            result_.blocks.push_back(std::move(b));
            return;
        }
        // The size is untrusted until the rows arrive.
        b.data.reserve(std::min<std::size_t>(static_cast<std::size_t>(h.size), 1u << 16));
        open_ = std::move(b);
    }

    ParseResult result_;
    std::optional<Block> open_;
    bool cut_ = false;  // open_ came from a cut header: its rows end at the first short one
    std::size_t rows_expected_ = 0;
    std::size_t rows_seen_ = 0;
    bool skipping_rows_ = false;
    bool consumed_ = false;
    bool last_was_cut_header_ = false;
};

}  // namespace

ParseResult parse_report(std::string_view input) {
    Parser parser;
    std::string_view last_line;
    std::size_t last_number = 0;
    for_each_line(input, [&](std::string_view line, std::size_t number) {
        parser.feed(line, number);
        last_line = line;
        last_number = number;
    });
    std::optional<std::string_view> unterminated;
    if (!input.empty() && input.back() != '\n') unterminated = last_line;
    return parser.finish(unterminated, last_number);
}

}  // namespace kavra::report
