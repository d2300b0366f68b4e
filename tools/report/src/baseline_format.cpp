// SPDX-License-Identifier: MIT
#include <algorithm>

#include "report/digits.h"
#include "report/formats.h"

namespace KAVRA::REPORT {
namespace {

// Names that would read as a comment, or lose leading blanks to trimming, get their first
// byte written as %XX; ParseBaseline reads it back.
bool NeedsEscape(std::string_view svFile)
{
    return !svFile.empty() && (svFile[0] == '#' || svFile[0] == '%' || svFile[0] == ' ' || svFile[0] == '\t');
}

} // namespace

std::string FormatBaseline(const Summary& summary, const std::vector<Block>&, const WriterOptions&)
{
    std::vector<const Site*> apSites;
    for (const Site& s : summary.aSites)
        apSites.push_back(&s);
    std::sort(apSites.begin(), apSites.end(), [](const Site* a, const Site* b) {
        return a->strFile != b->strFile ? a->strFile < b->strFile : a->nLine < b->nLine;
    });
    std::string strOut = "# kavra-report baseline: file(line) max-blocks\n";
    for (const Site* s : apSites) {
        std::string_view svFile = s->strFile;
        if (NeedsEscape(svFile)) {
            auto c = static_cast<unsigned char>(svFile[0]);
            strOut += '%';
            strOut += kHexUpper[c >> 4];
            strOut += kHexUpper[c & 15];
            svFile.remove_prefix(1);
        }
        strOut.append(svFile);
        strOut += '(' + std::to_string(s->nLine) + ") " + std::to_string(s->nBlocks) + '\n';
    }
    return strOut;
}

} // namespace KAVRA::REPORT
