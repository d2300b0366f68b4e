#include "report/decode.h"

#include <cstdint>

namespace kavra::report {
namespace {

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool from_utf16(const std::string& in, bool big_endian, std::string& out, std::string& error) {
    if (in.size() % 2 != 0) {
        error = "UTF-16 text with an odd number of bytes";
        return false;
    }
    auto unit = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return static_cast<std::uint32_t>(big_endian ? a << 8 | b : b << 8 | a);
    };
    out.reserve(in.size() / 2);
    for (std::size_t i = 2; i < in.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xd800 && c < 0xdc00 && i + 3 < in.size() && unit(i + 2) >= 0xdc00 && unit(i + 2) < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
            i += 2;
        } else if (c >= 0xd800 && c < 0xe000) {
            error = "UTF-16 text with an unpaired surrogate at byte " + std::to_string(i);
            return false;
        }
        append_utf8(out, c);
    }
    return true;
}

}  // namespace

bool decode_text(std::string& text, std::string& error) {
    bool le = text.size() >= 2 && text[0] == '\xff' && text[1] == '\xfe';
    bool be = text.size() >= 2 && text[0] == '\xfe' && text[1] == '\xff';
    if (le || be) {
        std::string utf8;
        if (!from_utf16(text, be, utf8, error)) return false;
        text = std::move(utf8);
    } else if (text.compare(0, 3, "\xef\xbb\xbf") == 0) {
        text.erase(0, 3);
    }
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = "not text: NUL byte at offset " + std::to_string(nul) +
                (le || be ? "" : " (UTF-16 without a byte order mark?)");
        return false;
    }
    return true;
}

}  // namespace kavra::report
