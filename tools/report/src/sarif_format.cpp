// SPDX-License-Identifier: MIT
#include "report/digits.h"
#include "report/formats.h"
#include "report/json_text.h"

namespace KAVRA::REPORT {
namespace {

// Renders a summary as one SARIF 2.1.0 log by joining strings: a fixed preamble holding a single
// rule, one result per site in the summary's order, then the closing brackets. FormatSarif calls
// AppendResult for each site, which words the message from the site and its first block and adds a
// location only where there is a usable file name. Sites hold indices into the block vector, so it
// must be the one the summary was made from. The id below must equal the rule id spelled out in
// kPreamble, because results refer to that rule both by id and by index 0.
constexpr const char* kRuleId = "kavra-leak";

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The slash counts as unreserved here so that path separators survive; a colon does not, which is
// why FileUri keeps the drive letter out of the encoder.
bool IsUnreserved(unsigned char c)
{
    return IsAlpha(c) || IsDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// Encodes byte by byte, so a UTF-8 character of two bytes, c3 a9, becomes %C3%A9. A percent sign
// in the name is itself escaped, to %25.
std::string PercentEncode(std::string_view svPath)
{
    std::string strOut;
    for (char ch : svPath) {
        auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            strOut += ch;
        } else {
            strOut += '%';
            strOut += kHexUpper[c >> 4];
            strOut += kHexUpper[c & 15];
        }
    }
    return strOut;
}

// A site without a real file name still gets a result, but no location, since a URI built from the
// placeholder would point at nothing.
bool HasLocation(const Site& site) { return !site.strFile.empty() && site.strFile != "UNKNOWN FILE"; }

// Without a baseline each site keeps its default status, New, and is therefore an error.
const char* Level(SiteStatus s) { return s == SiteStatus::Known ? "note" : "error"; }

const char* BaselineState(SiteStatus s)
{
    switch (s) {
    case SiteStatus::Known:
        return "unchanged";
    case SiteStatus::Exceeded:
        return "updated";
    case SiteStatus::New:
        break;
    }
    return "new";
}

std::string Message(const Site& site, const Block& first)
{
    std::string strText = "Leaked " + Plural(site.nBlocks, "block") + ", " + Plural(site.nBytes, "byte") +
                          " allocated at " + site.strFile + ':' + std::to_string(site.nLine) + "; first block at " +
                          AddressText(first.nAddress, first.nAddressDigits);
    // The allowance can be dereferenced because ApplyBaseline sets Exceeded only when the baseline
    // entry names a maximum.
    if (site.status == SiteStatus::Exceeded) {
        strText += " (baseline allows " + Plural(*site.nAllowedBlocks, "block") + ")";
    }
    return strText + ".";
}

void AppendLocation(std::string& strOut, const Site& site)
{
    strOut += ",\n          \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
    AppendJsonString(strOut, FileUri(site.strFile));
    strOut += "}";
    // SARIF lines start at 1; the library passes through whatever it was given.
    if (site.nLine >= 1)
        strOut += ", \"region\": {\"startLine\": " + std::to_string(site.nLine) + "}";
    strOut += "}}]";
}

void AppendResult(std::string& strOut, const Summary& summary, const Site& site, const std::vector<Block>& aBlocks)
{
    strOut += "        {\"ruleId\": \"";
    strOut += kRuleId;
    strOut += "\", \"ruleIndex\": 0, \"level\": \"";
    strOut += Level(site.status);
    strOut += "\",\n          \"message\": {\"text\": ";
    AppendJsonString(strOut, Message(site, aBlocks[site.anBlockIndices.front()]));
    strOut += "}";
    if (summary.bHasBaseline)
        strOut += std::string(", \"baselineState\": \"") + BaselineState(site.status) + '"';
    if (HasLocation(site))
        AppendLocation(strOut, site);
    strOut += ",\n          \"properties\": {\"blocks\": " + std::to_string(site.nBlocks) +
              ", \"bytes\": " + std::to_string(site.nBytes);
    // Merged from several inputs: the programs it leaked in, with their share.
    if (summary.aInputs.size() > 1) {
        strOut += ", \"inputs\": [";
        const char* pszSep = "";
        for (const SiteInput& in : site.aInputs) {
            strOut += pszSep;
            strOut += "{\"name\": ";
            AppendJsonString(strOut, summary.aInputs[in.nInput].strName);
            strOut += ", \"blocks\": " + std::to_string(in.nBlocks) + ", \"bytes\": " + std::to_string(in.nBytes) + "}";
            pszSep = ", ";
        }
        strOut += ']';
    }
    strOut += "}}";
}

// The text stops inside the open results array; FormatSarif has to close the array, the run, the
// runs list and the document.
const char* const kPreamble = R"({
  "$schema": "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json",
  "version": "2.1.0",
  "runs": [
    {
      "tool": {
        "driver": {
          "name": "kavra-report",
          "rules": [
            {
              "id": "kavra-leak",
              "name": "LeakedAllocation",
              "shortDescription": {"text": "Memory still allocated when the program unloaded."},
              "fullDescription": {"text": "The debug allocator found blocks that were allocated at this site and never freed."},
              "defaultConfiguration": {"level": "error"}
            }
          ]
        }
      },
      "results": [)";

} // namespace

std::string FileUri(const std::string& strFile)
{
    std::string strPath = strFile;
    for (char& c : strPath) {
        if (c == '\\')
            c = '/';
    }
    std::string_view svRest = strPath;
    std::string strPrefix;
    if (svRest.size() >= 3 && IsAlpha(static_cast<unsigned char>(svRest[0])) && svRest[1] == ':' && svRest[2] == '/') {
        strPrefix = "file:///" + strPath.substr(0, 2);
        svRest.remove_prefix(2);
    } else if (svRest.substr(0, 2) == "//") {
        strPrefix = "file:";
    } else if (svRest.substr(0, 1) == "/") {
        strPrefix = "file://";
    }
    return strPrefix + PercentEncode(svRest);
}

std::string FormatSarif(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions&)
{
    std::string strOut = kPreamble;
    const char* pszSep = "\n";
    for (const Site& site : summary.aSites) {
        strOut += pszSep;
        AppendResult(strOut, summary, site, aBlocks);
        pszSep = ",\n";
    }
    // With no sites the bracket closes at once, giving an empty array.
    strOut += summary.aSites.empty() ? "]\n" : "\n      ]\n";
    strOut += "    }\n  ]\n}\n";
    return strOut;
}

} // namespace KAVRA::REPORT
