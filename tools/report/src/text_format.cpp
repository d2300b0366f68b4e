// SPDX-License-Identifier: MIT
#include "report/formats.h"

#include <algorithm>
#include <charconv>

#include "report/digits.h"
#include "report/json_text.h"

namespace KAVRA::REPORT {
namespace {

// Writes the summary as plain text: a line of totals, then for each site its location line, its
// shares per input and a hex dump of its first block, and at the end a line on null records.
// FormatText sets that order and hands one output string to the Append helpers, which add to its
// end. File and input names go through AppendDisplay, so that their control bytes never reach the
// output raw. DisplayText, Plural and HexPreview offer the same pieces as separate strings.
const std::string kIndent = "    ";

// A byte a terminal would run rather than show: a C0 control or DEL, or a C1 control, whether
// as UTF-8 (U+0080 to U+009F, c2 80 to c2 9f) or as a raw byte outside any UTF-8 sequence.
std::size_t ControlLength(std::string_view sv, std::size_t i)
{
    // The result is the number of bytes to escape at i, or 0 if they may be shown. i must be at
    // the start of a character, or a continuation byte would be taken for a raw control.
    auto c = static_cast<unsigned char>(sv[i]);
    if (c < 0x20 || c == 0x7f)
        return 1;
    if (c < 0x80)
        return 0;
    std::size_t nLen = Utf8Length(sv, i);
    if (nLen == 0)
        return c <= 0x9f ? 1 : 0;
    // In UTF-8 the C1 controls all start with c2: c2 9b gives 2, while c2 a9 is a printable
    // character and gives 0.
    return nLen == 2 && c == 0xc2 && static_cast<unsigned char>(sv[i + 1]) <= 0x9f ? 2 : 0;
}

// Keeps control bytes in file names from reaching the terminal: each is written as \xNN.
void AppendDisplay(std::string& strOut, std::string_view svText)
{
    // Bytes from 0x80 up leave the fast path even when printable, since only the slow loop can
    // tell a character from a control.
    bool bPlain = std::none_of(svText.begin(), svText.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f || b >= 0x80;
    });
    if (bPlain) {
        strOut += svText;
        return;
    }
    // Each pass must advance. A stray e9 has UTF-8 length 0 and is copied as one byte, otherwise
    // the loop would never end.
    for (std::size_t i = 0; i < svText.size();) {
        std::size_t nControl = ControlLength(svText, i);
        if (nControl == 0) {
            // A character of several bytes goes whole: its continuation bytes alone would
            // read as C1 controls.
            std::size_t nLen = std::max<std::size_t>(Utf8Length(svText, i), 1);
            strOut.append(svText.substr(i, nLen));
            i += nLen;
            continue;
        }
        // Every byte of the control is escaped by itself, so c2 9b is written as \xc2\x9b.
        for (std::size_t nEnd = i + nControl; i < nEnd; ++i) {
            auto c = static_cast<unsigned char>(svText[i]);
            strOut += "\\x";
            strOut += kHexLower[c >> 4];
            strOut += kHexLower[c & 15];
        }
    }
}

// Built in a local buffer: the text of 100,000 previews is tens of MB.
void AppendHexRow(std::string& strOut, const std::uint8_t* pbRow, std::size_t n, std::size_t nOffset, int nOffsetDigits)
{
    // Both n and nOffsetDigits may be at most 16: a full row with 16 offset digits takes 86 of
    // these 87 bytes. No terminator is written, so the append below passes the length.
    char szLine[16 + 2 + 16 * 3 + 3 + 16 + 2];
    char* p = szLine;
    // Highest digit first: with 4 digits, offset 0x1a0 is shifted by 12, 8, 4 and 0 and reads
    // 01a0.
    for (int nShift = 4 * (nOffsetDigits - 1); nShift >= 0; nShift -= 4) {
        *p++ = kHexLower[(std::uint64_t{nOffset} >> nShift) & 15];
    }
    *p++ = ' ';
    // Cells past n are filled with blanks so that the text column of a short last row lines up
    // with the rows above.
    for (std::size_t i = 0; i < 16; ++i) {
        *p++ = ' ';
        *p++ = i < n ? kHexLower[pbRow[i] >> 4] : ' ';
        *p++ = i < n ? kHexLower[pbRow[i] & 15] : ' ';
    }
    *p++ = ' ';
    *p++ = ' ';
    *p++ = '|';
    // Leaked data can hold anything, so whatever is not printable ASCII shows as a dot.
    for (std::size_t i = 0; i < n; ++i)
        *p++ = pbRow[i] >= 0x20 && pbRow[i] < 0x7f ? static_cast<char>(pbRow[i]) : '.';
    *p++ = '|';
    *p++ = '\n';
    strOut.append(szLine, static_cast<std::size_t>(p - szLine));
}

template <typename Int> void AppendNumber(std::string& strOut, Int n)
{
    // A 64-bit number takes at most 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not checked.
    char szDigits[24];
    strOut.append(szDigits, std::to_chars(szDigits, szDigits + sizeof szDigits, n).ptr);
}

// Pieces go straight into `strOut`: with 100,000 sites, temporaries cost more
// than the formatting itself.
void AppendPlural(std::string& strOut, std::uint64_t n, const char* pszUnit)
{
    AppendNumber(strOut, n);
    strOut += ' ';
    strOut += pszUnit;
    // Zero takes the plural too: 0 blocks, 1 block. The s goes on the end of the unit, so "more
    // byte" works as a unit as well.
    if (n != 1)
        strOut += 's';
}

void AppendStatus(std::string& strOut, const Site& site)
{
    switch (site.status) {
    case SiteStatus::Known:
        strOut += " [known]";
        return;
    case SiteStatus::Exceeded:
        strOut += " [new: baseline allows ";
        // Exceeded is set only together with a block limit, so the optional has a value here.
        AppendPlural(strOut, *site.nAllowedBlocks, "block");
        strOut += ']';
        return;
    case SiteStatus::New:
        strOut += " [new]";
        return;
    }
}

void AppendSummaryLine(std::string& strOut, const Summary& summary)
{
    // Null records kept apart do not count as leaks, so this line can stand above a non-empty null
    // line.
    if (summary.aSites.empty()) {
        strOut += "no leaks\n";
        return;
    }
    AppendPlural(strOut, summary.nBlocks, "block");
    strOut += ", ";
    AppendPlural(strOut, summary.nBytes, "byte");
    strOut += " leaked at ";
    AppendPlural(strOut, summary.aSites.size(), "site");
    if (summary.aInputs.size() > 1) {
        // An input can turn up in many sites but must count once. If one site leaked in inputs 0
        // and 2 and another in 2, out of 4, the line says "in 2 of 4 inputs".
        std::vector<bool> abLeaked(summary.aInputs.size());
        for (const Site& site : summary.aSites) {
            for (const SiteInput& in : site.aInputs)
                abLeaked[in.nInput] = true;
        }
        strOut += " in ";
        AppendNumber(strOut, std::count(abLeaked.begin(), abLeaked.end(), true));
        strOut += " of ";
        AppendNumber(strOut, summary.aInputs.size());
        strOut += " inputs";
    }
    if (summary.bHasBaseline) {
        // Exceeded sites fall under new: one new, one exceeded and three known sites read "2 new,
        // 3 known".
        std::size_t nFresh = summary.NewSites();
        strOut += " (" + std::to_string(nFresh) + " new, " + std::to_string(summary.aSites.size() - nFresh) + " known)";
    }
    strOut += '\n';
}

// FILE:LINE: is the form compilers print, so editors and CI annotators pick it up.
void AppendLocation(std::string& strOut, const Site& site)
{
    AppendDisplay(strOut, site.strFile);
    strOut += ':';
    AppendNumber(strOut, site.nLine);
}

void AppendSiteLine(std::string& strOut, const Site& site, const Block& first, bool bHasBaseline)
{
    AppendLocation(strOut, site);
    strOut += ": ";
    AppendPlural(strOut, site.nBlocks, "block");
    strOut += ", ";
    AppendPlural(strOut, site.nBytes, "byte");
    if (first.bNameCut)
        strOut += " (file name cut by the library)";
    if (bHasBaseline)
        AppendStatus(strOut, site);
    strOut += '\n';
}

constexpr std::size_t kMaxNullSitesShown = 20;

void AppendNullLine(std::string& strOut, const Summary& summary)
{
    if (summary.nNullBlocks == 0)
        return;
    strOut += "zero-size requests answered with null: ";
    AppendNumber(strOut, summary.nNullBlocks);
    strOut += ", at ";
    strOut += summary.aNullSites.size() == 1 ? "site " : "sites ";
    std::size_t nShown = 0;
    for (const Site& site : summary.aNullSites) {
        // The check comes before printing, so exactly 20 sites are listed in full, and 23 sites
        // end in ", and 3 more sites".
        if (nShown == kMaxNullSitesShown) {
            strOut += ", and ";
            AppendPlural(strOut, summary.aNullSites.size() - nShown, "more site");
            break;
        }
        if (nShown++ > 0)
            strOut += ", ";
        AppendLocation(strOut, site);
        // A bare location stands for one record; three at the same place read "a.c:7 (3)".
        if (site.nBlocks > 1) {
            strOut += " (";
            AppendNumber(strOut, site.nBlocks);
            strOut += ')';
        }
    }
    strOut += '\n';
}

void AppendPreview(std::string& strOut, const std::vector<std::uint8_t>& abData, std::size_t nLimit,
                   const std::string& strIndent)
{
    std::size_t nShown = std::min(nLimit, abData.size());
    int nDigits = 4;
    std::uint64_t nLast = nShown == 0 ? 0 : nShown - 1;
    // The offset column is as wide as the last shown offset needs, but at least 4 digits. 65536
    // bytes end at ffff and keep 4; one more byte makes it 5. The bound of 16 also keeps the shift
    // below 64.
    while (nDigits < 16 && nLast >> (4 * nDigits) != 0)
        ++nDigits;
    for (std::size_t nAt = 0; nAt < nShown; nAt += 16) {
        strOut += strIndent;
        AppendHexRow(strOut, abData.data() + nAt, std::min<std::size_t>(16, nShown - nAt), nAt, nDigits);
    }
    // A limit of 0 on non-empty data prints this line alone.
    if (nShown < abData.size()) {
        strOut += strIndent;
        strOut += "... ";
        AppendPlural(strOut, abData.size() - nShown, "more byte");
        strOut += '\n';
    }
}

// With several inputs, each site names the ones it leaked in.
void AppendShares(std::string& strOut, const Site& site, const Summary& summary)
{
    // With a single input the share would only repeat the site's own totals.
    if (summary.aInputs.size() < 2)
        return;
    for (const SiteInput& in : site.aInputs) {
        strOut += kIndent;
        strOut += "in ";
        AppendDisplay(strOut, summary.aInputs[in.nInput].strName);
        strOut += ": ";
        AppendPlural(strOut, in.nBlocks, "block");
        strOut += ", ";
        AppendPlural(strOut, in.nBytes, "byte");
        strOut += '\n';
    }
}

void AppendFirstBlock(std::string& strOut, const Block& block, const WriterOptions& options)
{
    // An unset nDumpBytes does not equal 0: unset dumps the whole block, 0 turns the dump off.
    if (block.abData.empty() || options.nDumpBytes == std::size_t{0})
        return;
    strOut += kIndent;
    strOut += "first block ";
    strOut += AddressText(block.nAddress, block.nAddressDigits);
    strOut += ", ";
    AppendPlural(strOut, block.abData.size(), "byte");
    strOut += ":\n";
    AppendPreview(strOut, block.abData, options.nDumpBytes.value_or(block.abData.size()), kIndent);
}

} // namespace

std::string DisplayText(std::string_view svText)
{
    std::string strOut;
    AppendDisplay(strOut, svText);
    return strOut;
}

// Has to word counts as AppendPlural does, since the SARIF messages use this one and the text
// report the other.
std::string Plural(std::uint64_t n, const char* pszUnit)
{
    return std::to_string(n) + " " + pszUnit + (n == 1 ? "" : "s");
}

std::string HexPreview(const std::vector<std::uint8_t>& abData, std::size_t nLimit, const std::string& strIndent)
{
    std::string strOut;
    AppendPreview(strOut, abData, nLimit, strIndent);
    return strOut;
}

std::string FormatText(const Summary& summary, const std::vector<Block>& aBlocks, const WriterOptions& options)
{
    std::string strOut;
    AppendSummaryLine(strOut, summary);
    for (const Site& site : summary.aSites) {
        // Group records a site only along with a block, so front() exists; it is the site's
        // earliest block in report order.
        const Block& first = aBlocks[site.anBlockIndices.front()];
        AppendSiteLine(strOut, site, first, summary.bHasBaseline);
        AppendShares(strOut, site, summary);
        AppendFirstBlock(strOut, first, options);
    }
    AppendNullLine(strOut, summary);
    return strOut;
}

} // namespace KAVRA::REPORT
