// SPDX-License-Identifier: MIT
// kavra-report's readers against hostile input: the report parser and the baseline reader,
// then the summary and every output format over whatever they accepted.
//
//   byte 0:  bit 0 count null records, bit 1 read the baseline part, bit 2 decode both
//            parts as a file would be (byte order marks, UTF-16), bit 3 strip a path prefix,
//            bit 4 the input is a program, bit 5 that program ended cleanly, bit 6 the input
//            counts as unreadable (as the JUnit writer is told when a report breaks off)
//   then:    the report; a line "--baseline--" ends it, and what follows is the baseline
//
// Checked on every input: the line numbers of blocks ascend, other output is pieces of the
// input in order, and each block holds the bytes its header's size says (a cut header's size is its bytes);
// the summary's totals are the sum of its sites and its sites run most bytes first; the JSON and SARIF documents pass a strict JSON reader; the JUnit document
// is well-formed XML to libxml2; no format carries a terminal escape (text and JUnit no C1
// control either, and printable names as they are); and the baseline written
// from a summary reads back without error and makes every site known.
#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "json_check.h"
#include "report/baseline.h"
#include "report/cli.h"
#include "report/decode.h"
#include "report/formats.h"
#include "report/json_text.h"
#include "report/xml_text.h"
#include "report/parser.h"
#include "report/summary.h"

using namespace KAVRA::REPORT;

namespace {

constexpr std::string_view kSplit = "\n--baseline--\n";

[[noreturn]] void Fail(const std::string& what, std::string_view svOutput = {})
{
    fprintf(stderr, "report fuzzer: %s\n", what.c_str());
    if (!svOutput.empty())
        fprintf(stderr, "output:\n%.*s\n", static_cast<int>(svOutput.size()), svOutput.data());
    abort();
}

// No byte that a terminal reads as the start of a control sequence: C0 controls but the line
// feed, ESC above all; and DEL where the format escapes it.
void CheckNoControls(const char* pszFormat, const std::string& strOut, bool bAllowDel)
{
    for (unsigned char c : strOut) {
        if ((c < 0x20 && c != '\n') || (c == 0x7f && !bAllowDel))
            Fail(std::string(pszFormat) + " output holds control byte " + std::to_string(c), strOut);
    }
}

// No C1 control either, which terminals read as the start of an escape sequence too: neither
// as UTF-8 (U+0080..U+009F) nor as a byte of invalid UTF-8 in that range.
void CheckNoC1(const char* pszFormat, const std::string& strOut)
{
    for (std::size_t i = 0; i < strOut.size();) {
        auto c = static_cast<unsigned char>(strOut[i]);
        std::size_t nLen = c < 0x80 ? 1 : Utf8Length(strOut, i);
        bool bC1 = nLen == 0 ? c < 0xA0 : nLen == 2 && c == 0xC2 && static_cast<unsigned char>(strOut[i + 1]) < 0xA0;
        if (bC1)
            Fail(std::string(pszFormat) + " output holds a C1 control at byte " + std::to_string(i), strOut);
        i += nLen == 0 ? 1 : nLen;
    }
}

// A name of printable characters alone, which every format shows as it is.
bool IsPrintable(std::string_view sv)
{
    for (std::size_t i = 0; i < sv.size();) {
        auto c = static_cast<unsigned char>(sv[i]);
        std::size_t nLen = c < 0x80 ? (c >= 0x20 && c != 0x7f ? 1 : 0) : Utf8Length(sv, i);
        if (nLen == 0 || (nLen == 2 && c == 0xC2 && static_cast<unsigned char>(sv[i + 1]) < 0xA0))
            return false;
        i += nLen;
    }
    return true;
}

void CheckJson(const char* pszFormat, const std::string& strOut)
{
    std::string strError;
    if (!JSONCHECK::Parse(strOut, &strError))
        Fail(std::string(pszFormat) + " output is not JSON: " + strError, strOut);
    CheckNoControls(pszFormat, strOut, true); // DEL is a valid JSON character
}

void CheckXml(const std::string& strOut)
{
    xmlDocPtr pDoc = xmlReadMemory(strOut.data(), static_cast<int>(strOut.size()), "junit.xml", nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!pDoc)
        Fail("JUnit output is not well-formed XML", strOut);
    xmlFreeDoc(pDoc);
    CheckNoControls("JUnit", strOut, false);
    CheckNoC1("JUnit", strOut);
}

void CheckParse(const ParseResult& r, std::string_view svInput)
{
    std::size_t nLast = 0;
    for (const Block& b : r.aBlocks) {
        // A header cut at the library's buffer has no line end: the next header may share its line.
        if (b.nInputLine < nLast || b.nInputLine == 0)
            Fail("block lines do not ascend");
        nLast = b.nInputLine;
        if (!b.bNameCut && b.abData.size() != CountedBytes(b.nSize))
            Fail("a block of size " + std::to_string(b.nSize) + " holds " + std::to_string(b.abData.size()) + " bytes");
    }
    // Other output is pieces of the input, in order and apart.
    const char* pEnd = svInput.data();
    for (std::string_view sv : r.asvOther) {
        if (sv.data() < pEnd || sv.data() + sv.size() > svInput.data() + svInput.size())
            Fail("other output is not an ordered piece of the input");
        pEnd = sv.data() + sv.size();
    }
}

void CheckSummary(const Summary& s, const std::vector<Block>& aBlocks)
{
    std::uint64_t nBlocks = 0, nBytes = 0;
    for (std::size_t i = 0; i < s.aSites.size(); ++i) {
        const Site& site = s.aSites[i];
        nBlocks += site.nBlocks;
        nBytes += site.nBytes;
        if (site.anBlockIndices.empty() || site.anBlockIndices.size() != site.nBlocks)
            Fail("a site's blocks are not its block count");
        for (std::size_t k : site.anBlockIndices) {
            if (k >= aBlocks.size() || aBlocks[k].strFile != site.strFile || aBlocks[k].nLine != site.nLine)
                Fail("a site lists a block of another site");
        }
        if (i > 0 && s.aSites[i - 1].nBytes < site.nBytes)
            Fail("sites are not listed most bytes first");
    }
    if (nBlocks != s.nBlocks || nBytes != s.nBytes)
        Fail("totals differ from the sum of the sites");
}

void CheckFormats(const Summary& summary, const std::vector<Block>& aBlocks)
{
    WriterOptions text;
    text.nDumpBytes.reset();
    std::string strText = FormatText(summary, aBlocks, text);
    CheckNoControls("text", strText, false);
    CheckNoC1("text", strText);
    for (const Site& site : summary.aSites) {
        if (IsPrintable(site.strFile) && strText.find(site.strFile + ":" + std::to_string(site.nLine) + ": ") == std::string::npos)
            Fail("text output does not show the printable name " + site.strFile, strText);
    }
    CheckJson("JSON", FormatJson(summary, aBlocks));
    CheckJson("SARIF", FormatSarif(summary, aBlocks));
    CheckXml(FormatJunit(summary, aBlocks));
}

// What the tool writes as a baseline must read back, and accept every site it was written from.
void CheckBaselineRoundTrip(const Summary& summary, const std::vector<Block>& aBlocks, bool bCountNull)
{
    std::string strWritten = FormatBaseline(summary, aBlocks);
    BaselineParse reread = ParseBaseline(strWritten);
    if (!reread.aErrors.empty())
        Fail("the written baseline does not read back: " + reread.aErrors.front().strMessage, strWritten);
    Summary again = Summarize(aBlocks, &reread.baseline, bCountNull);
    if (again.NewSites() != 0)
        Fail("a site is new against the baseline written from it", strWritten);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const bool bCountNull = flags & 1;
    std::string_view svAll(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t nSplit = svAll.find(kSplit);
    std::string strReport(svAll.substr(0, nSplit));
    std::string strBaseline(nSplit == std::string_view::npos ? std::string_view{} : svAll.substr(nSplit + kSplit.size()));
    std::string strError;
    if ((flags & 4) && (!DecodeText(strReport, strError) || !DecodeText(strBaseline, strError)))
        return 0;

    ParseResult report = ParseReport(strReport);
    CheckParse(report, strReport);
    BaselineParse baseline = ParseBaseline(strBaseline);
    if (!report.aErrors.empty())
        return 0;
    if (flags & 8) {
        for (Block& b : report.aBlocks)
            b.strFile = StripPathPrefix(b.strFile, "src/");
    }
    const bool bUseBaseline = (flags & 2) && baseline.aErrors.empty();
    Summary summary = Summarize(report.aBlocks, bUseBaseline ? &baseline.baseline : nullptr, bCountNull);
    // The one input, as the JUnit and JSON writers name it: a hostile name, and maybe a program
    // that failed, whose ending text is taken from the input too.
    InputInfo& info = summary.aInputs.emplace_back();
    info.strName = "fuzz\x1b[0m<input>\xc2\x9b";
    info.bProcess = flags & 16;
    info.bClean = flags & 32;
    info.bUnreadable = flags & 64;
    info.strEnding = report.aBlocks.empty() ? "exited with status 0" : report.aBlocks.back().strFile;
    CheckSummary(summary, report.aBlocks);
    CheckFormats(summary, report.aBlocks);
    CheckBaselineRoundTrip(summary, report.aBlocks, bCountNull);
    return 0;
}
