// SPDX-License-Identifier: MIT
#include "report/formats.h"
#include "report/json_text.h"

namespace KAVRA::REPORT {
namespace {

const char* StatusName(SiteStatus s)
{
    switch (s) {
    case SiteStatus::Known:
        return "known";
    case SiteStatus::Exceeded:
        return "exceeded";
    case SiteStatus::New:
        break;
    }
    return "new";
}

void AppendTotals(std::string& strOut, const Summary& summary)
{
    std::size_t nFresh = summary.NewSites();
    strOut += "  \"totals\": {\"blocks\": " + std::to_string(summary.nBlocks) +
              ", \"bytes\": " + std::to_string(summary.nBytes) +
              ", \"sites\": " + std::to_string(summary.aSites.size()) + ", \"new_sites\": " + std::to_string(nFresh) +
              ", \"known_sites\": " + std::to_string(summary.aSites.size() - nFresh) + "},\n";
}

void AppendBlock(std::string& strOut, const Block& block)
{
    strOut += "{\"address\": \"" + AddressText(block.nAddress, block.nAddressDigits) +
              "\", \"size\": " + std::to_string(block.nSize) + ", \"input_line\": " + std::to_string(block.nInputLine) +
              ", \"bytes\": \"";
    AppendHex(strOut, block.abData);
    strOut += '"';
    if (block.bNameCut)
        strOut += ", \"name_cut\": true";
    strOut += '}';
}

void AppendSite(std::string& strOut, const Site& site, const std::vector<Block>& aBlocks)
{
    strOut += "    {\"file\": ";
    AppendJsonString(strOut, site.strFile);
    strOut += ", \"line\": " + std::to_string(site.nLine) + ", \"blocks\": " + std::to_string(site.nBlocks) +
              ", \"bytes\": " + std::to_string(site.nBytes) + ", \"status\": \"" + StatusName(site.status) + '"';
    if (site.nAllowedBlocks)
        strOut += ", \"allowed_blocks\": " + std::to_string(*site.nAllowedBlocks);
    strOut += ",\n     \"allocations\": [";
    const char* pszSep = "\n      ";
    for (std::size_t nIndex : site.anBlockIndices) {
        strOut += pszSep;
        AppendBlock(strOut, aBlocks[nIndex]);
        pszSep = ",\n      ";
    }
    strOut += "]}";
}

// Records of address 0 without a size, kept out of the leaks (empty when counted as leaks).
void AppendNullRecords(std::string& strOut, const Summary& summary)
{
    strOut += "  \"null_records\": {\"blocks\": " + std::to_string(summary.nNullBlocks) + ", \"sites\": [";
    const char* pszSep = "";
    for (const Site& site : summary.aNullSites) {
        strOut += pszSep;
        strOut += "{\"file\": ";
        AppendJsonString(strOut, site.strFile);
        strOut += ", \"line\": " + std::to_string(site.nLine) + ", \"blocks\": " + std::to_string(site.nBlocks) + "}";
        pszSep = ", ";
    }
    strOut += "]}\n";
}

} // namespace

std::string FormatJson(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions&)
{
    std::string strOut = "{\n  \"tool\": \"kavra-report\",\n";
    AppendTotals(strOut, summary);
    strOut += "  \"sites\": [";
    const char* pszSep = "\n";
    for (const Site& site : summary.aSites) {
        strOut += pszSep;
        AppendSite(strOut, site, aBlocks);
        pszSep = ",\n";
    }
    strOut += summary.aSites.empty() ? "],\n" : "\n  ],\n";
    AppendNullRecords(strOut, summary);
    strOut += "}\n";
    return strOut;
}

} // namespace KAVRA::REPORT
