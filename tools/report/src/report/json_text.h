// SPDX-License-Identifier: MIT
// Pieces shared by the writers.
#ifndef KAVRA_REPORT_JSON_TEXT_H
#define KAVRA_REPORT_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KAVRA::REPORT {

// Length of the well-formed UTF-8 sequence at s[i] (i < s.size()), or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i);

// Valid UTF-8 passes through; any other byte b becomes \u00XX so that
// names from non-UTF-8 builds still yield a valid document.
void AppendJsonString(std::string& strOut, std::string_view svBytes);

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i);

void AppendHex(std::string& strOut, const std::vector<std::uint8_t>& abData);

std::string AddressText(std::uint64_t nAddress, int nDigits);

} // namespace KAVRA::REPORT

#endif
