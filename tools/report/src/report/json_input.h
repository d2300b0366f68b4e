// SPDX-License-Identifier: MIT
// The tool's own JSON output read back as an input, so that merged results merge again.
#ifndef KAVRA_REPORT_JSON_INPUT_H
#define KAVRA_REPORT_JSON_INPUT_H

#include <string>
#include <string_view>
#include <vector>

#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {

// Whether the text is a JSON document of this tool rather than report text: it begins with
// '{' and "tool": "kavra-report" as the first member, as the tool writes it. Other text that
// begins with '{' (a program's JSON log line) stays report text with other output in it.
bool LooksLikeJson(std::string_view svText);

struct JsonReport {
    std::vector<InputInfo> aInputs; // as the document names them; one named strName if it names none
    std::vector<Block> aBlocks;     // nInput indexes aInputs; by input, then in the document's order
};

// On failure returns false with the reason in strError.
bool ReadJsonReport(std::string_view svText, const std::string& strName, JsonReport& report, std::string& strError);

} // namespace KAVRA::REPORT

#endif
