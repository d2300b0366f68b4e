#include "report/json_text.h"

#include "report/digits.h"

namespace KAVRA::REPORT {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (c > 0xF4 || len == 0 || i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    unsigned char second = byte(i + 1);
    if (c == 0xE0 && second < 0xA0)
        return 0; // overlong
    if (c == 0xED && second >= 0xA0)
        return 0; // surrogate
    if (c == 0xF0 && second < 0x90)
        return 0; // overlong
    if (c == 0xF4 && second >= 0x90)
        return 0; // above U+10FFFF
    return len;
}

void append_unicode_escape(std::string& out, unsigned char c)
{
    out += "\\u00";
    out += kHexLower[c >> 4];
    out += kHexLower[c & 15];
}

void append_ascii(std::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        if (c < 0x20)
            append_unicode_escape(out, c);
        else
            out += static_cast<char>(c);
    }
}

} // namespace

void append_json_string(std::string& out, std::string_view bytes)
{
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            append_ascii(out, c);
            ++i;
        } else if (std::size_t len = utf8_length(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            append_unicode_escape(out, c);
            ++i;
        }
    }
    out += '"';
}

void append_hex(std::string& out, const std::vector<std::uint8_t>& data)
{
    std::size_t at = out.size();
    out.resize(at + data.size() * 2);
    char* p = &out[at];
    for (std::uint8_t b : data) {
        *p++ = kHexLower[b >> 4];
        *p++ = kHexLower[b & 15];
    }
}

std::string address_text(std::uint64_t address, int digits)
{
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && address != 0; --i) {
        text[static_cast<std::size_t>(i)] = kHexLower[address & 15];
        address >>= 4;
    }
    return "0x" + text;
}

} // namespace KAVRA::REPORT
