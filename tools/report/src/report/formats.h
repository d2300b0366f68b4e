// SPDX-License-Identifier: MIT
// The writers of a summarized report, one table of them: a format is named in that table
// alone, and every writer takes the same three things.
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

struct WriterOptions {
    std::optional<std::size_t> nDumpBytes = 64; // text: bytes of each site's first block; html: of
                                                // every block the page carries; none: all
    std::string strSourceLink; // html: "{file}" and "{line}" filled in for each site's link; empty: none
};

using FormatWriter = std::string (*)(const Summary& summary, const std::vector<Block>& aBlocks,
                                     const WriterOptions& options);

struct OutputFormat {
    const char* pszName; // as given to --format
    FormatWriter pfnWrite;
};

// The formats --format offers, the default first.
const std::vector<OutputFormat>& OutputFormats();
// Null when no format has that name.
const OutputFormat* FindFormat(std::string_view svName);
// "text, json or sarif" (bJoinBars false) or "text|json|sarif".
std::string FormatNames(bool bJoinBars);

std::string FormatText(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options = {});
std::string FormatJson(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options = {});
std::string FormatSarif(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options = {});
// JUnit XML: one testsuite per input, one testcase per site it leaked at (failed when the
// site fails the run) and one for a process's ending (failed unless it exited with status 0).
std::string FormatJunit(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options = {});
// The current sites with their block counts, sorted by file and line, as ParseBaseline reads
// them; written by --write-baseline rather than chosen by --format.
std::string FormatBaseline(const Summary& summary, const std::vector<Block>& aBlocks,
                           const WriterOptions& options = {});

std::string FormatHtml(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options = {});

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

// The text with every byte a terminal would run as a control (C0, DEL, C1 as UTF-8 or raw)
// written as \xNN, for text output and messages.
std::string DisplayText(std::string_view svText);

} // namespace KAVRA::REPORT

#endif
