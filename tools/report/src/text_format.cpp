#include "report/formats.h"

#include <algorithm>

#include "report/json_text.h"

namespace kavra::report {
namespace {

const char kHex[] = "0123456789abcdef";
const std::string kIndent = "    ";

// Keeps control bytes in file names from reaching the terminal.
void append_display(std::string& out, const std::string& file) {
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

std::string status_note(const Site& site, bool has_baseline) {
    if (!has_baseline) return {};
    switch (site.status) {
    case SiteStatus::Known: return " [known]";
    case SiteStatus::Exceeded:
        return " [new: baseline allows " + plural(*site.allowed_blocks, "block") + "]";
    case SiteStatus::New: break;
    }
    return " [new]";
}

void append_summary_line(std::string& out, const Summary& summary) {
    if (summary.sites.empty()) {
        out += "no leaks\n";
        return;
    }
    out += plural(summary.blocks, "block") + ", " + plural(summary.bytes, "byte") + " leaked at " +
           plural(summary.sites.size(), "site");
    if (summary.has_baseline) {
        std::size_t fresh = summary.new_sites();
        out += " (" + std::to_string(fresh) + " new, " +
               std::to_string(summary.sites.size() - fresh) + " known)";
    }
    out += '\n';
}

void append_first_block(std::string& out, const Block& block, const TextOptions& options) {
    if (block.data.empty() || options.dump_bytes == std::size_t{0}) return;
    out += kIndent + "first block " + address_text(block.address, block.address_digits) + ", " +
           plural(block.data.size(), "byte") + ":\n";
    std::size_t limit = options.dump_bytes.value_or(block.data.size());
    out += hex_preview(block.data, limit, kIndent);
}

}  // namespace

std::string plural(std::uint64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string hex_preview(const std::vector<std::uint8_t>& data, std::size_t limit,
                        const std::string& indent) {
    std::string out;
    std::size_t shown = std::min(limit, data.size());
    int digits = 4;
    std::uint64_t last = shown == 0 ? 0 : shown - 1;
    while (digits < 16 && last >> (4 * digits) != 0) ++digits;
    for (std::size_t at = 0; at < shown; at += 16) {
        out += indent;
        append_hex_row(out, data.data() + at, std::min<std::size_t>(16, shown - at), at,
                       digits);
    }
    if (shown < data.size()) out += indent + "... " + plural(data.size() - shown, "more byte") + "\n";
    return out;
}

std::string format_text(const Summary& summary, const std::vector<Block>& blocks,
                        const TextOptions& options) {
    std::string out;
    append_summary_line(out, summary);
    for (const Site& site : summary.sites) {
        append_display(out, site.file);
        out += '(' + std::to_string(site.line) + ") : " + plural(site.blocks, "block") + ", " +
               plural(site.bytes, "byte") + status_note(site, summary.has_baseline) + '\n';
        append_first_block(out, blocks[site.block_indices.front()], options);
    }
    return out;
}

}  // namespace kavra::report
