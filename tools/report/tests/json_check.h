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
    bool boolean = false;
    std::string text; // number as written, or string decoded to UTF-8
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    const Value* find(std::string_view key) const;
    // Throw std::out_of_range, which fails the calling test.
    const Value& at(std::string_view key) const;
    const Value& at(std::size_t index) const;
    long long as_int() const;
    const std::string& as_string() const;
};

// Rejects anything outside the grammar: trailing commas, raw control
// characters, bad escapes, unpaired surrogates, ill-formed UTF-8,
// duplicate keys, leading zeros, trailing text.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

} // namespace JSONCHECK

#endif
