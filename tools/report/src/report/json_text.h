// Pieces shared by the JSON and SARIF writers.
#ifndef KAVRA_REPORT_JSON_TEXT_H
#define KAVRA_REPORT_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KAVRA::REPORT {

// Valid UTF-8 passes through; any other byte b becomes \u00XX so that
// names from non-UTF-8 builds still yield a valid document.
void append_json_string(std::string& out, std::string_view bytes);

void append_hex(std::string& out, const std::vector<std::uint8_t>& data);

std::string address_text(std::uint64_t address, int digits);

} // namespace KAVRA::REPORT

#endif
