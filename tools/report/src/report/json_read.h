// SPDX-License-Identifier: MIT
// A small strict JSON reader, for the tool's own JSON output read back as an input.
#ifndef KAVRA_REPORT_JSON_READ_H
#define KAVRA_REPORT_JSON_READ_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KAVRA::REPORT {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool bValue = false;
    std::string strValue; // a string's bytes; a number's text as written
    std::vector<JsonValue> aItems;
    std::vector<std::pair<std::string, JsonValue>> aMembers; // in document order

    // The member called svName, or null when there is none or this is no object.
    const JsonValue* Find(std::string_view svName) const;
    // A number without fraction or exponent within [nMin, nMax].
    bool AsInt(std::int64_t nMin, std::int64_t nMax, std::int64_t& nOut) const;
};

// Parses one whole document (RFC 8259); on failure returns false and says where and why.
// Strings read as AppendJsonString writes them: \u0080 to \u00ff stand for single bytes that
// were no valid UTF-8, any other escape for its code point in UTF-8.
bool ParseJson(std::string_view svText, JsonValue& value, std::string& strError);

} // namespace KAVRA::REPORT

#endif
