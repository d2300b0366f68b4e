// SPDX-License-Identifier: MIT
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
    std::optional<std::size_t> nDumpBytes = 64; // none: whole block
};

std::string FormatText(const Summary& summary, const std::vector<Block>& aBlocks, const TextOptions& options);

std::string FormatJson(const Summary& summary, const std::vector<Block>& aBlocks);

std::string FormatSarif(const Summary& summary, const std::vector<Block>& aBlocks);

// Hex-and-ASCII rows of 16 bytes, each line starting with `strIndent`.
std::string HexPreview(const std::vector<std::uint8_t>& abData, std::size_t nLimit, const std::string& strIndent);

// artifactLocation.uri for a file name as the compiler spelled it.
std::string FileUri(const std::string& strFile);

std::string Plural(std::uint64_t n, const char* pszUnit);

} // namespace KAVRA::REPORT

#endif
