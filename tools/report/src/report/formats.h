// Renderers for a summarized report.
#ifndef KAVRA_REPORT_FORMATS_H
#define KAVRA_REPORT_FORMATS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {

struct TextOptions {
    std::optional<std::size_t> dump_bytes = 64; // none: whole block
};

std::string format_text(const Summary& summary, const std::vector<Block>& blocks, const TextOptions& options);

std::string format_json(const Summary& summary, const std::vector<Block>& blocks);

std::string format_sarif(const Summary& summary, const std::vector<Block>& blocks);

// Hex-and-ASCII rows of 16 bytes, each line starting with `indent`.
std::string hex_preview(const std::vector<std::uint8_t>& data, std::size_t limit, const std::string& indent);

// artifactLocation.uri for a file name as the compiler spelled it.
std::string file_uri(const std::string& file);

std::string plural(std::uint64_t n, const char* unit);

} // namespace KAVRA::REPORT

#endif
