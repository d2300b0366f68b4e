#include "report/formats.h"

#include <algorithm>
#include <charconv>

#include "report/json_text.h"

namespace kavra::report {
namespace {

const char kHex[] = "0123456789abcdef";
const std::string kIndent = "    ";

// Keeps control bytes in file names from reaching the terminal.
void append_display(std::string& out, const std::string& file) {
    bool plain = std::none_of(file.begin(), file.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (plain) {
        out += file;
        return;
    }
    for (char ch : file) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

// Built in a local buffer: the text of 100,000 previews is tens of MB.
void append_hex_row(std::string& out, const std::uint8_t* row, std::size_t n, std::size_t offset,
                    int offset_digits) {
    char line[16 + 2 + 16 * 3 + 3 + 16 + 2];
    char* p = line;
    for (int shift = 4 * (offset_digits - 1); shift >= 0; shift -= 4) {
        *p++ = kHex[(std::uint64_t{offset} >> shift) & 15];
    }
    *p++ = ' ';
    for (std::size_t i = 0; i < 16; ++i) {
        *p++ = ' ';
        *p++ = i < n ? kHex[row[i] >> 4] : ' ';
        *p++ = i < n ? kHex[row[i] & 15] : ' ';
    }
    *p++ = ' ';
    *p++ = ' ';
    *p++ = '|';
    for (std::size_t i = 0; i < n; ++i) *p++ = row[i] >= 0x20 && row[i] < 0x7f ? static_cast<char>(row[i]) : '.';
    *p++ = '|';
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
}

template <typename Int>
void append_number(std::string& out, Int n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Pieces go straight into `out`: with 100,000 sites, temporaries cost more
// than the formatting itself.
void append_plural(std::string& out, std::uint64_t n, const char* unit) {
    append_number(out, n);
    out += ' ';
    out += unit;
    if (n != 1) out += 's';
}

void append_status(std::string& out, const Site& site) {
    switch (site.status) {
    case SiteStatus::Known: out += " [known]"; return;
    case SiteStatus::Exceeded:
        out += " [new: baseline allows ";
        append_plural(out, *site.allowed_blocks, "block");
        out += ']';
        return;
    case SiteStatus::New: out += " [new]"; return;
    }
}

void append_summary_line(std::string& out, const Summary& summary) {
    if (summary.sites.empty()) {
        out += "no leaks\n";
        return;
    }
    append_plural(out, summary.blocks, "block");
    out += ", ";
    append_plural(out, summary.bytes, "byte");
    out += " leaked at ";
    append_plural(out, summary.sites.size(), "site");
    if (summary.has_baseline) {
        std::size_t fresh = summary.new_sites();
        out += " (" + std::to_string(fresh) + " new, " + std::to_string(summary.sites.size() - fresh) +
               " known)";
    }
    out += '\n';
}

// FILE:LINE: is the form compilers print, so editors and CI annotators pick it up.
void append_location(std::string& out, const Site& site) {
    append_display(out, site.file);
    out += ':';
    append_number(out, site.line);
}

void append_site_line(std::string& out, const Site& site, const Block& first, bool has_baseline) {
    append_location(out, site);
    out += ": ";
    append_plural(out, site.blocks, "block");
    out += ", ";
    append_plural(out, site.bytes, "byte");
    if (first.name_cut) out += " (file name cut by the library)";
    if (has_baseline) append_status(out, site);
    out += '\n';
}

constexpr std::size_t kMaxNullSitesShown = 20;

void append_null_line(std::string& out, const Summary& summary) {
    if (summary.null_blocks == 0) return;
    out += "zero-size requests answered with null: ";
    append_number(out, summary.null_blocks);
    out += ", at ";
    out += summary.null_sites.size() == 1 ? "site " : "sites ";
    std::size_t shown = 0;
    for (const Site& site : summary.null_sites) {
        if (shown == kMaxNullSitesShown) {
            out += ", and ";
            append_plural(out, summary.null_sites.size() - shown, "more site");
            break;
        }
        if (shown++ > 0) out += ", ";
        append_location(out, site);
        if (site.blocks > 1) {
            out += " (";
            append_number(out, site.blocks);
            out += ')';
        }
    }
    out += '\n';
}

void append_preview(std::string& out, const std::vector<std::uint8_t>& data, std::size_t limit,
                    const std::string& indent) {
    std::size_t shown = std::min(limit, data.size());
    int digits = 4;
    std::uint64_t last = shown == 0 ? 0 : shown - 1;
    while (digits < 16 && last >> (4 * digits) != 0) ++digits;
    for (std::size_t at = 0; at < shown; at += 16) {
        out += indent;
        append_hex_row(out, data.data() + at, std::min<std::size_t>(16, shown - at), at, digits);
    }
    if (shown < data.size()) {
        out += indent;
        out += "... ";
        append_plural(out, data.size() - shown, "more byte");
        out += '\n';
    }
}

void append_first_block(std::string& out, const Block& block, const TextOptions& options) {
    if (block.data.empty() || options.dump_bytes == std::size_t{0}) return;
    out += kIndent;
    out += "first block ";
    out += address_text(block.address, block.address_digits);
    out += ", ";
    append_plural(out, block.data.size(), "byte");
    out += ":\n";
    append_preview(out, block.data, options.dump_bytes.value_or(block.data.size()), kIndent);
}

}  // namespace

std::string plural(std::uint64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string hex_preview(const std::vector<std::uint8_t>& data, std::size_t limit,
                        const std::string& indent) {
    std::string out;
    append_preview(out, data, limit, indent);
    return out;
}

std::string format_text(const Summary& summary, const std::vector<Block>& blocks,
                        const TextOptions& options) {
    std::string out;
    append_summary_line(out, summary);
    for (const Site& site : summary.sites) {
        const Block& first = blocks[site.block_indices.front()];
        append_site_line(out, site, first, summary.has_baseline);
        append_first_block(out, first, options);
    }
    append_null_line(out, summary);
    return out;
}

}  // namespace kavra::report
