// SPDX-License-Identifier: MIT
// The output checks are only as good as this reader's strictness.
#include <gtest/gtest.h>

#include "json_check.h"

namespace {

// Tries the JSON reader from both sides: a table of short texts that it must refuse, and one
// document whose decoded members are compared with the expected bytes and types.
TEST(JsonCheck, RejectsDocumentsOutsideTheGrammar)
{
    const char* const aBad[] = {
        "",
        "{\"a\": 1,}",
        "[1, 2,]",
        "{\"a\" 1}",
        "{a: 1}",
        "\"tab\there\"",
        "\"\\x41\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\xc3\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xff\"",
        "01",
        "1.",
        "-",
        "1e",
        "+1",
        "{\"a\": 1, \"a\": 2}",
        "{} {}",
        "[1] x",
        "tru",
        "nul",
        "'single'",
        "\"unterminated",
    };
    for (const char* pszText : aBad) {
        EXPECT_FALSE(JSONCHECK::Parse(pszText)) << "accepted: " << pszText;
    }
}

TEST(JsonCheck, DecodesEscapesAndUtf8)
{
    auto doc =
        JSONCHECK::Parse(" {\"s\": \"a\\\"b\\\\c\\/\\n\\u00e9\\ud83d\\ude00\xc3\xa9\", \"n\": -12, \"f\": 1.5e-3,"
                         " \"l\": [true, false, null], \"e\": {}} ");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->At("s").AsString(), "a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9");
    EXPECT_EQ(doc->At("n").AsInt(), -12);
    // Read through strText, because AsInt would keep only the integer part.
    EXPECT_EQ(doc->At("f").strText, "1.5e-3");
    ASSERT_EQ(doc->At("l").aItems.size(), 3u);
    EXPECT_TRUE(doc->At("l").At(0).bBoolean);
    EXPECT_EQ(doc->At("l").At(2).type, JSONCHECK::Value::Type::Null);
    EXPECT_EQ(doc->At("e").type, JSONCHECK::Value::Type::Object);
}

} // namespace
