// SPDX-License-Identifier: MIT
#include "report/formats.h"

namespace KAVRA::REPORT {

// Holds the one table that ties each output format's name to its writer function. FindFormat and
// FormatNames both read it, so a new row becomes selectable and appears in the list of names, in
// table order, without further changes.
const std::vector<OutputFormat>& OutputFormats()
{
    static const std::vector<OutputFormat> s_aFormats = {
        {"text", FormatText},
        {"json", FormatJson},
        {"sarif", FormatSarif},
        {"html", FormatHtml},
        {"junit", FormatJunit},
    };
    return s_aFormats;
}

// Matches the exact name, case included, and returns null if there is none. The pointer leads into
// the static table, so the caller must not free it.
const OutputFormat* FindFormat(std::string_view svName)
{
    for (const OutputFormat& f : OutputFormats()) {
        if (svName == f.pszName)
            return &f;
    }
    return nullptr;
}

std::string FormatNames(bool bJoinBars)
{
    const std::vector<OutputFormat>& aFormats = OutputFormats();
    std::string strOut;
    for (std::size_t i = 0; i < aFormats.size(); ++i) {
        // Gives "text, json, sarif, html or junit", or "text|json|sarif|html|junit" with bars.
        if (i > 0)
            strOut += bJoinBars ? "|" : i + 1 == aFormats.size() ? " or " : ", ";
        strOut += aFormats[i].pszName;
    }
    return strOut;
}

} // namespace KAVRA::REPORT
