// SPDX-License-Identifier: MIT
// One self-contained HTML page: the totals are written into the page, everything else (charts,
// the site table, the dumps) is drawn by the page's own script from a JSON data block. Names
// from the report reach the page only as escaped text, and the script puts them into the
// document as text nodes, never as markup. The Content-Security-Policy admits the page's own
// script and style by their hashes and nothing else: no network, no injected script.
#include "report/formats.h"

#include <algorithm>
#include <charconv>

#include "report/digits.h"
#include "report/html_assets.h"
#include "report/json_text.h"
#include "report/sha256.h"

namespace KAVRA::REPORT {
namespace {

template <typename Int> void AppendNumber(std::string& strOut, Int n)
{
    char szDigits[24];
    strOut.append(szDigits, std::to_chars(szDigits, szDigits + sizeof szDigits, n).ptr);
}

// "100,000": the totals are read at a glance.
std::string Grouped(std::uint64_t n)
{
    std::string strDigits = std::to_string(n);
    std::string strOut;
    for (std::size_t i = 0; i < strDigits.size(); ++i) {
        if (i > 0 && (strDigits.size() - i) % 3 == 0)
            strOut += ',';
        strOut += strDigits[i];
    }
    return strOut;
}

std::string HashSource(const char* psz)
{
    std::array<std::uint8_t, 32> abDigest = Sha256(psz);
    return "'sha256-" + Base64(abDigest.data(), abDigest.size()) + "'";
}

// A JSON string that is safe inside <script>: no '<' can close the element or open a comment,
// and '&' and '>' go too, so the block reads the same to any HTML parser.
void AppendScriptString(std::string& strOut, std::string_view sv)
{
    std::size_t nAt = strOut.size();
    AppendJsonString(strOut, sv);
    std::string strTail = strOut.substr(nAt);
    strOut.resize(nAt);
    for (char c : strTail) {
        if (c == '<')
            strOut += "\\u003c";
        else if (c == '>')
            strOut += "\\u003e";
        else if (c == '&')
            strOut += "\\u0026";
        else
            strOut += c;
    }
}

bool HasFile(const std::string& strFile) { return !strFile.empty() && strFile != "UNKNOWN FILE"; }

// [address digits, size, base64 of the bytes carried], then, when the name was cut or the
// report has several inputs, the cut as 0 or 1 and, with inputs, the block's input.
void AppendBlock(std::string& strOut, const Block& block, const WriterOptions& options, bool bInputs)
{
    std::size_t nCarried = std::min(options.nDumpBytes.value_or(block.abData.size()), block.abData.size());
    strOut += "[\"";
    strOut += AddressText(block.nAddress, block.nAddressDigits).substr(2);
    strOut += "\",";
    AppendNumber(strOut, block.nSize);
    strOut += ",\"";
    strOut += Base64(block.abData.data(), nCarried);
    strOut += '"';
    if (block.bNameCut || bInputs)
        strOut += block.bNameCut ? ",1" : ",0";
    if (bInputs) {
        strOut += ',';
        AppendNumber(strOut, block.nInput);
    }
    strOut += ']';
}

void AppendSite(std::string& strOut, const Summary& summary, const Site& site, const std::vector<Block>& aBlocks,
                const WriterOptions& options)
{
    strOut += "{\"f\":";
    AppendScriptString(strOut, site.strFile);
    strOut += ",\"l\":";
    AppendNumber(strOut, site.nLine);
    strOut += ",\"n\":";
    AppendNumber(strOut, site.nBlocks);
    strOut += ",\"b\":";
    AppendNumber(strOut, site.nBytes);
    strOut += ",\"s\":\"";
    strOut += SiteStatusName(site.status);
    strOut += '"';
    if (summary.aInputs.size() > 1) {
        strOut += ",\"i\":[";
        const char* pszSep = "";
        for (const SiteInput& in : site.aInputs) {
            strOut += pszSep;
            strOut += '[';
            AppendNumber(strOut, in.nInput);
            strOut += ',';
            AppendNumber(strOut, in.nBlocks);
            strOut += ',';
            AppendNumber(strOut, in.nBytes);
            strOut += ']';
            pszSep = ",";
        }
        strOut += ']';
    }
    if (site.nAllowedBlocks) {
        strOut += ",\"a\":";
        AppendNumber(strOut, *site.nAllowedBlocks);
    }
    if (!options.strSourceLink.empty() && HasFile(site.strFile)) {
        strOut += ",\"u\":";
        AppendScriptString(strOut, SourceLinkUrl(options.strSourceLink, site.strFile, site.nLine));
    }
    strOut += ",\"k\":[";
    const char* pszSep = "";
    for (std::size_t nIndex : site.anBlockIndices) {
        strOut += pszSep;
        AppendBlock(strOut, aBlocks[nIndex], options, summary.aInputs.size() > 1);
        pszSep = ",";
    }
    strOut += "]}";
}

void AppendData(std::string& strOut, const Summary& summary, const std::vector<Block>& aBlocks,
                const WriterOptions& options)
{
    strOut += "{\"baseline\":";
    strOut += summary.bHasBaseline ? "true" : "false";
    strOut += ",\"sites\":[";
    const char* pszSep = "\n";
    for (const Site& site : summary.aSites) {
        strOut += pszSep;
        AppendSite(strOut, summary, site, aBlocks, options);
        pszSep = ",\n";
    }
    strOut += "],\n\"nulls\":[";
    pszSep = "";
    for (const Site& site : summary.aNullSites) {
        strOut += pszSep;
        strOut += "{\"f\":";
        AppendScriptString(strOut, site.strFile);
        strOut += ",\"l\":";
        AppendNumber(strOut, site.nLine);
        strOut += ",\"n\":";
        AppendNumber(strOut, site.nBlocks);
        strOut += '}';
        pszSep = ",";
    }
    strOut += ']';
    if (summary.aInputs.size() > 1) {
        strOut += ",\n\"inputs\":[";
        pszSep = "";
        for (const InputInfo& info : summary.aInputs) {
            strOut += pszSep;
            strOut += "{\"n\":";
            AppendScriptString(strOut, info.strName);
            if (info.bProcess && !info.bClean) {
                strOut += ",\"e\":";
                AppendScriptString(strOut, info.strEnding);
            }
            strOut += '}';
            pszSep = ",\n";
        }
        strOut += ']';
    }
    strOut += '}';
}

void AppendTotal(std::string& strOut, const char* pszId, std::uint64_t n, const char* pszUnit)
{
    strOut += "<div class=\"total\"><span class=\"value\" id=\"";
    strOut += pszId;
    strOut += "\">";
    strOut += Grouped(n);
    strOut += "</span> <span class=\"unit\">";
    strOut += pszUnit;
    if (n != 1)
        strOut += 's';
    strOut += "</span></div>\n";
}

void AppendTotals(std::string& strOut, const Summary& summary)
{
    strOut += "<section id=\"totals\" aria-label=\"Totals\">\n";
    AppendTotal(strOut, "total-blocks", summary.nBlocks, "block");
    AppendTotal(strOut, "total-bytes", summary.nBytes, "byte");
    AppendTotal(strOut, "total-sites", summary.aSites.size(), "site");
    if (summary.bHasBaseline) {
        std::size_t nFresh = summary.NewSites();
        AppendTotal(strOut, "new-sites", nFresh, "new site");
        AppendTotal(strOut, "known-sites", summary.aSites.size() - nFresh, "known site");
    }
    if (summary.nNullBlocks > 0)
        AppendTotal(strOut, "null-blocks", summary.nNullBlocks, "zero-size request");
    strOut += "</section>\n";
}

} // namespace

std::string HtmlEscape(std::string_view sv)
{
    std::string strOut;
    strOut.reserve(sv.size());
    for (char c : sv) {
        switch (c) {
        case '&':
            strOut += "&amp;";
            break;
        case '<':
            strOut += "&lt;";
            break;
        case '>':
            strOut += "&gt;";
            break;
        case '"':
            strOut += "&quot;";
            break;
        case '\'':
            strOut += "&#39;";
            break;
        default:
            strOut += c;
        }
    }
    return strOut;
}

std::string SourceLinkUrl(const std::string& strTemplate, const std::string& strFile, std::int32_t nLine)
{
    // The file name is encoded whole, ':' included, so no name can give the link a scheme of
    // its own (a name "javascript:..." stays a relative path). '\' becomes '/', the separator
    // every repository browser and file URL expects.
    std::string strPath;
    for (char ch : strFile) {
        auto c = static_cast<unsigned char>(ch);
        bool bKeep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (bKeep) {
            strPath += ch;
        } else if (c == '\\') {
            strPath += '/';
        } else {
            strPath += '%';
            strPath += kHexUpper[c >> 4];
            strPath += kHexUpper[c & 15];
        }
    }
    std::string strLine = std::to_string(nLine);
    std::string strOut;
    for (std::size_t i = 0; i < strTemplate.size();) {
        if (strTemplate.compare(i, 6, "{file}") == 0) {
            strOut += strPath;
            i += 6;
        } else if (strTemplate.compare(i, 6, "{line}") == 0) {
            strOut += strLine;
            i += 6;
        } else {
            strOut += strTemplate[i++];
        }
    }
    return strOut;
}

std::string FormatHtml(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options)
{
    // One input is named under the title; several are listed by the page's script.
    std::string strSource;
    if (summary.aInputs.size() == 1)
        strSource = summary.aInputs.front().strName;
    else if (summary.aInputs.size() > 1)
        strSource = std::to_string(summary.aInputs.size()) + " inputs";
    std::string strTitle = "kavra leak report";
    if (!strSource.empty())
        strTitle += ": " + strSource;
    std::string strOut = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src ";
    strOut += HashSource(kHtmlScript);
    strOut += "; style-src ";
    strOut += HashSource(kHtmlStyle);
    strOut += "; img-src data:; base-uri 'none'; form-action 'none'\">\n"
              "<meta name=\"referrer\" content=\"no-referrer\">\n"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
              "<meta name=\"generator\" content=\"kavra-report\">\n<title>";
    strOut += HtmlEscape(strTitle);
    strOut += "</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>";
    strOut += kHtmlStyle;
    strOut += "</style>\n</head>\n<body>\n<header>\n<h1>kavra leak report</h1>\n";
    if (!strSource.empty())
        strOut += "<p id=\"report-name\">" + HtmlEscape(strSource) + "</p>\n";
    strOut += "</header>\n<main>\n";
    AppendTotals(strOut, summary);
    strOut += "<section id=\"charts\" aria-label=\"Charts\"></section>\n"
              "<section id=\"site-list\" aria-label=\"Sites\"></section>\n"
              "<noscript><p>The charts and the table of sites need JavaScript.</p></noscript>\n"
              "</main>\n<script type=\"application/json\" id=\"kavra-data\">";
    AppendData(strOut, summary, aBlocks, options);
    strOut += "</script>\n<script>";
    strOut += kHtmlScript;
    strOut += "</script>\n</body>\n</html>\n";
    return strOut;
}

} // namespace KAVRA::REPORT
