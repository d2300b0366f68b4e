#include <gtest/gtest.h>

#include <string>

#include "report/decode.h"

namespace kavra::report {
namespace {

std::string utf16(const std::string& ascii_or_pairs, bool big_endian) {
    std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii_or_pairs) {
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// What Notepad and a PowerShell redirect save must read as the plain file does.
TEST(Decode, ByteOrderMarksReadAsThePlainText) {
    const std::string plain = "a.c(3) Addr 0x00001000 size 2\r\n61 62 \r\n";
    const struct {
        const char* what;
        std::string saved;
        std::string read;
    } cases[] = {
        {"plain", plain, plain},
        {"UTF-8 with mark", "\xef\xbb\xbf" + plain, plain},
        {"UTF-16 LE", utf16(plain, false), plain},
        {"UTF-16 BE", utf16(plain, true), plain},
        {"UTF-16 LE, e acute", std::string("\xff\xfe" "c\0" "\xe9\0" ".\0", 8), "c\xc3\xa9."},
        {"UTF-16 BE, euro sign", std::string("\xfe\xff\x20\xac", 4), "\xe2\x82\xac"},
        {"UTF-16 LE, surrogate pair", std::string("\xff\xfe\x3d\xd8\x00\xde", 6), "\xf0\x9f\x98\x80"},
        {"Latin-1 name stays as it is", "caf\xe9.c(1)\n", "caf\xe9.c(1)\n"},
        {"empty", "", ""},
        {"mark only", "\xff\xfe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.saved, error;
        ASSERT_TRUE(decode_text(text, error)) << error;
        EXPECT_EQ(text, c.read);
    }
}

TEST(Decode, UndecodableInputIsRefused) {
    const struct {
        const char* what;
        std::string saved;
        const char* reason;
    } cases[] = {
        {"odd UTF-16 length", std::string("\xff\xfe" "a\0" "b", 5), "odd number of bytes"},
        {"lone high surrogate", std::string("\xff\xfe\x3d\xd8" "a\0", 6), "unpaired surrogate"},
        {"lone low surrogate", std::string("\xfe\xff\xde\x00", 4), "unpaired surrogate"},
        {"UTF-16 without a mark", std::string("a\0.\0c\0", 6), "without a byte order mark"},
        {"NUL after a UTF-8 mark", std::string("\xef\xbb\xbf" "a\0", 5), "NUL byte"},
        {"UTF-32 LE", std::string("\xff\xfe\0\0" "a\0\0\0", 8), "NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.saved, error;
        EXPECT_FALSE(decode_text(text, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kavra::report
