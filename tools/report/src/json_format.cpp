// SPDX-License-Identifier: MIT
#include "report/formats.h"
#include "report/json_text.h"

namespace KAVRA::REPORT {
namespace {

// Writes a summary and its blocks as one JSON document, appended piece by piece to a single
// string. FormatJson sets the order: totals, sites with their allocations, null records and, if
// there are any, the inputs. Allocations and shares name an input by its index in that last list,
// so indices and list are written together or not at all. CJsonInputReader reads the same member
// names back, so a change here needs its counterpart there.
void AppendTotals(std::string& strOut, const Summary& summary)
{
    std::size_t nFresh = summary.NewSites();
    strOut += "  \"totals\": {\"blocks\": " + std::to_string(summary.nBlocks) +
              ", \"bytes\": " + std::to_string(summary.nBytes) +
              ", \"sites\": " + std::to_string(summary.aSites.size()) + ", \"new_sites\": " + std::to_string(nFresh) +
              ", \"known_sites\": " + std::to_string(summary.aSites.size() - nFresh) + "},\n";
}

// The address keeps the digit count it was read with, and the size is written as a number of its
// own beside the hex of the bytes.
void AppendBlock(std::string& strOut, const Block& block, bool bInputs)
{
    strOut += "{\"address\": \"" + AddressText(block.nAddress, block.nAddressDigits) +
              "\", \"size\": " + std::to_string(block.nSize) + ", \"input_line\": " + std::to_string(block.nInputLine);
    if (bInputs)
        strOut += ", \"input\": " + std::to_string(block.nInput);
    strOut += ", \"bytes\": \"";
    AppendHex(strOut, block.abData);
    strOut += '"';
    // Written only when true; the reader keeps the default of a block without it.
    if (block.bNameCut)
        strOut += ", \"name_cut\": true";
    strOut += '}';
}

// A site's share in each input, by the inputs' index in "inputs".
void AppendShares(std::string& strOut, const Site& site, bool bBytes)
{
    strOut += ", \"inputs\": [";
    // Empty before the first item and a comma after it, so no comma trails and an empty list
    // becomes [].
    const char* pszSep = "";
    for (const SiteInput& in : site.aInputs) {
        strOut += pszSep;
        strOut += "{\"input\": " + std::to_string(in.nInput) + ", \"blocks\": " + std::to_string(in.nBlocks);
        // Null record sites pass false: their records have no size, so a byte count would say
        // nothing.
        if (bBytes)
            strOut += ", \"bytes\": " + std::to_string(in.nBytes);
        strOut += '}';
        pszSep = ", ";
    }
    strOut += ']';
}

void AppendSite(std::string& strOut, const Site& site, const std::vector<Block>& aBlocks, bool bInputs)
{
    strOut += "    {\"file\": ";
    AppendJsonString(strOut, site.strFile);
    strOut += ", \"line\": " + std::to_string(site.nLine) + ", \"blocks\": " + std::to_string(site.nBlocks) +
              ", \"bytes\": " + std::to_string(site.nBytes) + ", \"status\": \"" + SiteStatusName(site.status) + '"';
    // An optional value: without one the member is left out, which differs from an allowance of 0.
    if (site.nAllowedBlocks)
        strOut += ", \"allowed_blocks\": " + std::to_string(*site.nAllowedBlocks);
    if (bInputs)
        AppendShares(strOut, site, true);
    strOut += ",\n     \"allocations\": [";
    const char* pszSep = "\n      ";
    // The indices point into aBlocks without a bounds check, so FormatJson must get the very list,
    // in the same order, that the summary was made from.
    for (std::size_t nIndex : site.anBlockIndices) {
        strOut += pszSep;
        AppendBlock(strOut, aBlocks[nIndex], bInputs);
        pszSep = ",\n      ";
    }
    strOut += "]}";
}

// Records of address 0 without a size, kept out of the leaks (empty when counted as leaks).
void AppendNullRecords(std::string& strOut, const Summary& summary, bool bInputs)
{
    // Written even without null records, then with 0 blocks and an empty list.
    strOut += "  \"null_records\": {\"blocks\": " + std::to_string(summary.nNullBlocks) + ", \"sites\": [";
    const char* pszSep = "";
    for (const Site& site : summary.aNullSites) {
        strOut += pszSep;
        strOut += "{\"file\": ";
        AppendJsonString(strOut, site.strFile);
        strOut += ", \"line\": " + std::to_string(site.nLine) + ", \"blocks\": " + std::to_string(site.nBlocks);
        if (bInputs)
            AppendShares(strOut, site, false);
        strOut += '}';
        pszSep = ", ";
    }
    strOut += "]}";
}

// The inputs the blocks came from, with what each leaked; a process also says how it ended.
// Read back with the rest, so that merged results merge again.
void AppendInputs(std::string& strOut, const Summary& summary)
{
    // Both lists run parallel to summary.aInputs, so an nInput in a site's shares must be below
    // its size. Null record sites are not added in.
    std::vector<SiteInput> aTotals(summary.aInputs.size());
    std::vector<std::uint64_t> anSites(summary.aInputs.size());
    for (const Site& site : summary.aSites) {
        for (const SiteInput& in : site.aInputs) {
            aTotals[in.nInput].nBlocks += in.nBlocks;
            aTotals[in.nInput].nBytes += in.nBytes;
            // A site shared by two inputs counts once for each, so the inputs' "sites" can add up
            // to more than the total: one shared site gives 1 and 1, while the totals say 1.
            anSites[in.nInput] += 1;
        }
    }
    strOut += "  \"inputs\": [";
    const char* pszSep = "\n    ";
    for (std::size_t i = 0; i < summary.aInputs.size(); ++i) {
        const InputInfo& info = summary.aInputs[i];
        strOut += pszSep;
        strOut += "{\"name\": ";
        AppendJsonString(strOut, info.strName);
        strOut += ", \"blocks\": " + std::to_string(aTotals[i].nBlocks) + ", \"bytes\": " +
                  std::to_string(aTotals[i].nBytes) + ", \"sites\": " + std::to_string(anSites[i]);
        if (info.bProcess) {
            // The std::string at the front makes the + signs join strings; two bare literals can't
            // be added.
            strOut += std::string(", \"process\": true, \"ended\": ") + (info.bEnded ? "true" : "false") +
                      ", \"clean\": " + (info.bClean ? "true" : "false") + ", \"ending\": ";
            AppendJsonString(strOut, info.strEnding);
        }
        strOut += '}';
        pszSep = ",\n    ";
    }
    strOut += summary.aInputs.empty() ? "]\n" : "\n  ]\n";
}

} // namespace

// The options are left unnamed because nothing here depends on them, but the parameter must stay
// for the function to fit the table in OutputFormats.
std::string FormatJson(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions&)
{
    // "tool" has to remain the first member, because LooksLikeJson recognises a document by
    // exactly this beginning.
    std::string strOut = "{\n  \"tool\": \"kavra-report\",\n";
    AppendTotals(strOut, summary);
    strOut += "  \"sites\": [";
    const char* pszSep = "\n";
    bool bInputs = !summary.aInputs.empty();
    for (const Site& site : summary.aSites) {
        strOut += pszSep;
        AppendSite(strOut, site, aBlocks, bInputs);
        pszSep = ",\n";
    }
    strOut += summary.aSites.empty() ? "],\n" : "\n  ],\n";
    AppendNullRecords(strOut, summary, bInputs);
    // AppendNullRecords ends without a comma or line break, since only here is it known whether
    // another member follows.
    if (bInputs) {
        strOut += ",\n";
        AppendInputs(strOut, summary);
    } else {
        strOut += '\n';
    }
    strOut += "}\n";
    return strOut;
}

} // namespace KAVRA::REPORT
