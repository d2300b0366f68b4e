// SPDX-License-Identifier: MIT
// Strict RFC 8259 reader used to validate the tool's JSON and SARIF output.
#ifndef KAVRA_REPORT_TEST_JSON_CHECK_H
#define KAVRA_REPORT_TEST_JSON_CHECK_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace JSONCHECK {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool bBoolean = false;
    std::string strText; // number as written, or string decoded to UTF-8
    std::vector<Value> aItems;
    std::vector<std::pair<std::string, Value>> aMembers;

    const Value* Find(std::string_view svKey) const;
    // Throw std::out_of_range, which fails the calling test.
    const Value& At(std::string_view svKey) const;
    const Value& At(std::size_t nIndex) const;
    long long AsInt() const;
    const std::string& AsString() const;
};

// Rejects anything outside the grammar: trailing commas, raw control
// characters, bad escapes, unpaired surrogates, ill-formed UTF-8,
// duplicate keys, leading zeros, trailing text.
std::optional<Value> Parse(std::string_view svText, std::string* pstrError = nullptr);

} // namespace JSONCHECK

#endif
