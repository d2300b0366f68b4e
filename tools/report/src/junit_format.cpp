// SPDX-License-Identifier: MIT
#include "report/junit_format.h"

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

std::string LeakMessage(const Site& site)
{
    std::string strText = Plural(site.nBlocks, "block") + ", " + Plural(site.nBytes, "byte") + " leaked";
    if (site.status == SiteStatus::Exceeded)
        strText += " (the baseline allows " + Plural(*site.nAllowedBlocks, "block") + ")";
    return strText;
}

// The site's first block as the text format shows it: its address and a hex-and-ASCII preview.
std::string FirstBlockText(const Block& first)
{
    std::string strText = "first block " + AddressText(first.nAddress, first.nAddressDigits) + ", " +
                          Plural(first.abData.size(), "byte");
    if (first.bNameCut)
        strText += " (file name cut by the library)";
    strText += first.abData.empty() ? "\n" : ":\n" + HexPreview(first.abData, kPreviewBytes, "  ");
    return strText;
}

void AppendSiteCase(std::string& strOut, const std::string& strClass, const Site& site, const std::vector<Block>& aBlocks)
{
    strOut += "    <testcase classname=\"" + strClass + "\" name=\"";
    AppendCaseName(strOut, site);
    strOut += '"';
    const Block& first = aBlocks[site.anBlockIndices.front()];
    if (!Fails(site.status)) {
        strOut += ">\n      <system-out>known leak: ";
        AppendXmlText(strOut, LeakMessage(site));
        strOut += "</system-out>\n    </testcase>\n";
        return;
    }
    strOut += ">\n      <failure type=\"";
    strOut += site.status == SiteStatus::Exceeded ? "leak over baseline" : "new leak";
    strOut += "\" message=\"";
    AppendXmlText(strOut, LeakMessage(site));
    strOut += "\">";
    // The preview holds printable ASCII only; markup characters still need their entities.
    for (char c : FirstBlockText(first)) {
        if (c == '\n')
            strOut += c;
        else
            AppendAsciiXml(strOut, static_cast<unsigned char>(c));
    }
    strOut += "</failure>\n    </testcase>\n";
}

void AppendEndingCase(std::string& strOut, const std::string& strClass, const JunitSuite& suite)
{
    strOut += "    <testcase classname=\"" + strClass + "\" name=\"program ending\"";
    if (suite.bClean) {
        strOut += "/>\n";
        return;
    }
    bool bReport = !suite.paBlocks->empty();
    strOut += ">\n      <failure type=\"program failed\" message=\"";
    AppendXmlText(strOut, suite.strName + " " + suite.strEnding +
                              (bReport ? "; its leak report may be incomplete" : "; it wrote no leak report"));
    strOut += "\"/>\n    </testcase>\n";
}

struct Counts {
    std::size_t nTests = 0;
    std::size_t nFailures = 0;
};

Counts CountSuite(const JunitSuite& suite)
{
    Counts c;
    c.nTests = suite.pSummary->aSites.size();
    c.nFailures = suite.pSummary->NewSites();
    if (suite.bProgram) {
        ++c.nTests;
        c.nFailures += suite.bClean ? 0 : 1;
    }
    if (c.nTests == 0)
        c.nTests = 1; // the "no leaks" case
    return c;
}

void AppendSuite(std::string& strOut, const JunitSuite& suite, std::size_t nId)
{
    Counts c = CountSuite(suite);
    std::string strClass;
    AppendXmlText(strClass, suite.strName);
    strOut += "  <testsuite name=\"" + strClass + "\" id=\"" + std::to_string(nId) +
              "\" tests=\"" + std::to_string(c.nTests) + "\" failures=\"" + std::to_string(c.nFailures) +
              "\" errors=\"0\" skipped=\"0\">\n";
    if (suite.bProgram)
        AppendEndingCase(strOut, strClass, suite);
    for (const Site& site : suite.pSummary->aSites)
        AppendSiteCase(strOut, strClass, site, *suite.paBlocks);
    if (!suite.bProgram && suite.pSummary->aSites.empty())
        strOut += "    <testcase classname=\"" + strClass + "\" name=\"no leaks\"/>\n";
    strOut += "  </testsuite>\n";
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

std::string FormatJunit(const std::vector<JunitSuite>& aSuites)
{
    Counts total;
    for (const JunitSuite& suite : aSuites) {
        Counts c = CountSuite(suite);
        total.nTests += c.nTests;
        total.nFailures += c.nFailures;
    }
    std::string strOut = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kavra-report\" tests=\"" +
                         std::to_string(total.nTests) + "\" failures=\"" + std::to_string(total.nFailures) +
                         "\" errors=\"0\">\n";
    for (std::size_t i = 0; i < aSuites.size(); ++i)
        AppendSuite(strOut, aSuites[i], i);
    strOut += "</testsuites>\n";
    return strOut;
}

} // namespace KAVRA::REPORT
