// SPDX-License-Identifier: MIT
// Renderers for a summarized report.
#ifndef KAVRA_REPORT_FORMATS_H
#define KAVRA_REPORT_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

struct HtmlOptions {
    std::optional<std::size_t> nDumpBytes = 64; // bytes of each block the page carries; none: all
    std::string strSourceLink;                  // "{file}" and "{line}" filled in; empty: no links
    std::string strReportName;                  // shown under the title; empty: none
};

std::string FormatHtml(const Summary& summary, const std::vector<Block>& aBlocks, const HtmlOptions& options);

// `strTemplate` with every "{file}" replaced by the file name percent-encoded (backslashes read as
// '/') and every "{line}" by the line number.
std::string SourceLinkUrl(const std::string& strTemplate, const std::string& strFile, std::int32_t nLine);

// `sv` as HTML text, also safe inside a quoted attribute.
std::string HtmlEscape(std::string_view sv);

// Hex-and-ASCII rows of 16 bytes, each line starting with `strIndent`.
std::string HexPreview(const std::vector<std::uint8_t>& abData, std::size_t nLimit, const std::string& strIndent);

// artifactLocation.uri for a file name as the compiler spelled it.
std::string FileUri(const std::string& strFile);

std::string Plural(std::uint64_t n, const char* pszUnit);

} // namespace KAVRA::REPORT

#endif
