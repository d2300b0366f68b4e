// SPDX-License-Identifier: MIT
#include "report/xml_text.h"

#include "report/digits.h"
#include "report/formats.h"
#include "report/json_text.h"

namespace KAVRA::REPORT {
namespace {

// What the failure body previews of a site's first block, as the text format's default does.
constexpr std::size_t kPreviewBytes = 64;

void AppendEscapedByte(std::string& strOut, unsigned char c)
{
    strOut += "\\x";
    strOut += kHexLower[c >> 4];
    strOut += kHexLower[c & 15];
}

void AppendAsciiXml(std::string& strOut, unsigned char c)
{
    switch (c) {
    case '&':
        strOut += "&amp;";
        return;
    case '<':
        strOut += "&lt;";
        return;
    case '>':
        strOut += "&gt;";
        return;
    case '"':
        strOut += "&quot;";
        return;
    case '\'':
        strOut += "&apos;";
        return;
    default:
        break;
    }
    // XML 1.0 allows no C0 control but tab and the line ends, not even as a character
    // reference; a line end inside an attribute would read back as a space.
    if (c < 0x20 || c == 0x7f)
        AppendEscapedByte(strOut, c);
    else
        strOut += static_cast<char>(c);
}

// One well-formed UTF-8 sequence. A C1 control (U+0080..U+009F) is legal XML, but a terminal
// that shows the document runs it as the start of an escape sequence; U+FFFE and U+FFFF are no
// characters at all. Those are shown as \uXXXX.
void AppendSequence(std::string& strOut, std::string_view svSequence)
{
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(svSequence[k]); };
    if (svSequence.size() == 2 && b(0) == 0xC2 && b(1) < 0xA0) {
        strOut += "\\u00";
        strOut += kHexLower[b(1) >> 4];
        strOut += kHexLower[b(1) & 15];
    } else if (svSequence.size() == 3 && b(0) == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) {
        strOut += b(2) == 0xBE ? "\\ufffe" : "\\uffff";
    } else {
        strOut.append(svSequence);
    }
}

void AppendCaseName(std::string& strOut, const Site& site)
{
    AppendXmlText(strOut, site.strFile);
    strOut += ':';
    strOut += std::to_string(site.nLine);
}

// What one input leaked at a site, and against the baseline what the whole run did.
std::string LeakMessage(const Site& site, const SiteInput& share)
{
    std::string strText = Plural(share.nBlocks, "block") + ", " + Plural(share.nBytes, "byte") + " leaked";
    if (site.status == SiteStatus::Exceeded) {
        strText += " (the baseline allows " + Plural(*site.nAllowedBlocks, "block");
        if (share.nBlocks != site.nBlocks)
            strText += "; " + std::to_string(site.nBlocks) + " in all inputs";
        strText += ")";
    }
    return strText;
}

// The first block as the text format shows it: its address and a hex-and-ASCII preview.
std::string FirstBlockText(const Block& first)
{
    std::string strText = "first block " + AddressText(first.nAddress, first.nAddressDigits) + ", " +
                          Plural(first.abData.size(), "byte");
    if (first.bNameCut)
        strText += " (file name cut by the library)";
    strText += first.abData.empty() ? "\n" : ":\n" + HexPreview(first.abData, kPreviewBytes, "  ");
    return strText;
}

// One site as seen in one input: the site, its share there and that input's first block.
struct SiteCase {
    const Site* pSite;
    const SiteInput* pShare;
    const Block* pFirst;
};

void AppendSiteCase(std::string& strOut, const std::string& strClass, const SiteCase& c)
{
    strOut += "    <testcase classname=\"" + strClass + "\" name=\"";
    AppendCaseName(strOut, *c.pSite);
    strOut += '"';
    if (!Fails(c.pSite->status)) {
        strOut += ">\n      <system-out>known leak: ";
        AppendXmlText(strOut, LeakMessage(*c.pSite, *c.pShare));
        strOut += "</system-out>\n    </testcase>\n";
        return;
    }
    strOut += ">\n      <failure type=\"";
    strOut += c.pSite->status == SiteStatus::Exceeded ? "leak over baseline" : "new leak";
    strOut += "\" message=\"";
    AppendXmlText(strOut, LeakMessage(*c.pSite, *c.pShare));
    strOut += "\">";
    // The preview holds printable ASCII only; markup characters still need their entities.
    for (char ch : FirstBlockText(*c.pFirst)) {
        if (ch == '\n')
            strOut += ch;
        else
            AppendAsciiXml(strOut, static_cast<unsigned char>(ch));
    }
    strOut += "</failure>\n    </testcase>\n";
}

void AppendEndingCase(std::string& strOut, const std::string& strClass, const InputInfo& info, bool bRecords)
{
    strOut += "    <testcase classname=\"" + strClass + "\" name=\"program ending\"";
    if (info.bClean) {
        strOut += "/>\n";
        return;
    }
    strOut += ">\n      <failure type=\"program failed\" message=\"";
    AppendXmlText(strOut, info.strName + " " + info.strEnding +
                              (bRecords ? "; its leak report may be incomplete" : "; it wrote no leak report"));
    strOut += "\"/>\n    </testcase>\n";
}

// Each input's cases, in the summary's order of sites (most bytes first).
struct InputCases {
    std::vector<SiteCase> aSites;
    bool bRecords = false; // any record was read from it, null records included
};

std::vector<InputCases> CasesByInput(const Summary& summary, const std::vector<Block>& aBlocks, std::size_t nInputs)
{
    std::vector<InputCases> aCases(nInputs);
    for (const Block& b : aBlocks)
        aCases[b.nInput].bRecords = true;
    for (const Site& site : summary.aSites) {
        // Both lists ascend by input: the blocks were read input after input.
        std::size_t k = 0;
        for (const SiteInput& share : site.aInputs) {
            while (aBlocks[site.anBlockIndices[k]].nInput != share.nInput)
                ++k;
            aCases[share.nInput].aSites.push_back({&site, &share, &aBlocks[site.anBlockIndices[k]]});
        }
    }
    return aCases;
}

struct Counts {
    std::size_t nTests = 0;
    std::size_t nFailures = 0;
    std::size_t nErrors = 0;
};

void AppendUnreadableCase(std::string& strOut, const std::string& strClass)
{
    strOut += "    <testcase classname=\"" + strClass + "\" name=\"leak report\">\n"
              "      <error type=\"unreadable report\" message=\"the leak report could not be read whole; "
              "kavra-report&apos;s errors say where\"/>\n    </testcase>\n";
}

// Returns the suite's counts, for the totals.
Counts AppendSuite(std::string& strOut, const InputInfo& info, const InputCases& cases, std::size_t nId)
{
    std::size_t nErrors = info.bUnreadable ? 1 : 0;
    std::size_t nTests = cases.aSites.size() + (info.bProcess ? 1 : 0) + nErrors;
    std::size_t nFailures = info.bProcess && !info.bClean ? 1 : 0;
    for (const SiteCase& c : cases.aSites)
        nFailures += Fails(c.pSite->status) ? 1 : 0;
    std::string strClass;
    AppendXmlText(strClass, info.strName);
    strOut += "  <testsuite name=\"" + strClass + "\" id=\"" + std::to_string(nId) + "\" tests=\"" +
              std::to_string(nTests == 0 ? 1 : nTests) + "\" failures=\"" + std::to_string(nFailures) +
              "\" errors=\"" + std::to_string(nErrors) + "\" skipped=\"0\">\n";
    if (info.bUnreadable)
        AppendUnreadableCase(strOut, strClass);
    if (info.bProcess)
        AppendEndingCase(strOut, strClass, info, cases.bRecords);
    for (const SiteCase& c : cases.aSites)
        AppendSiteCase(strOut, strClass, c);
    if (nTests == 0)
        strOut += "    <testcase classname=\"" + strClass + "\" name=\"no leaks\"/>\n";
    strOut += "  </testsuite>\n";
    return {nTests == 0 ? 1 : nTests, nFailures, nErrors};
}

} // namespace

void AppendXmlText(std::string& strOut, std::string_view svBytes)
{
    for (std::size_t i = 0; i < svBytes.size();) {
        auto c = static_cast<unsigned char>(svBytes[i]);
        if (c < 0x80) {
            AppendAsciiXml(strOut, c);
            ++i;
        } else if (std::size_t nLen = Utf8Length(svBytes, i)) {
            AppendSequence(strOut, svBytes.substr(i, nLen));
            i += nLen;
        } else {
            AppendEscapedByte(strOut, c);
            ++i;
        }
    }
}

std::string FormatJunit(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions&)
{
    // Blocks summarized without their inputs' names come from one input.
    std::vector<InputInfo> aUnnamed(summary.aInputs.empty() ? 1 : 0);
    if (!aUnnamed.empty())
        aUnnamed.front().strName = "report";
    const std::vector<InputInfo>& aInputs = summary.aInputs.empty() ? aUnnamed : summary.aInputs;
    std::vector<InputCases> aCases = CasesByInput(summary, aBlocks, aInputs.size());

    std::string strSuites;
    Counts total;
    for (std::size_t i = 0; i < aInputs.size(); ++i) {
        Counts c = AppendSuite(strSuites, aInputs[i], aCases[i], i);
        total.nTests += c.nTests;
        total.nFailures += c.nFailures;
        total.nErrors += c.nErrors;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kavra-report\" tests=\"" +
           std::to_string(total.nTests) + "\" failures=\"" + std::to_string(total.nFailures) +
           "\" errors=\"" + std::to_string(total.nErrors) + "\">\n" + strSuites + "</testsuites>\n";
}

} // namespace KAVRA::REPORT
