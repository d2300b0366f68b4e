// SPDX-License-Identifier: MIT
#include "report/json_input.h"

#include <algorithm>

#include "report/digits.h"
#include "report/json_read.h"

namespace KAVRA::REPORT {
namespace {

// Null records carry only a count; a document may not make more of them than this.
constexpr std::int64_t kMaxNullRecords = 1 << 24;

using Kind = JsonValue::Kind;

// A member of the wrong kind is treated like an absent one, so callers need a single null check
// for both.
const JsonValue* Member(const JsonValue& v, const char* pszName, Kind kind)
{
    const JsonValue* p = v.Find(pszName);
    return p && p->kind == kind ? p : nullptr;
}

// Rebuilds inputs and blocks from a document laid out as FormatJson writes it. Read takes the
// inputs first, then the sites, then the null records; the blocks gather in one list per input and
// move to the report at the end. Totals, statuses and allowances are not read. Lists and null
// count are never reset, so an object is good for one Read.
class CJsonInputReader {
public:
    CJsonInputReader(JsonReport& report, std::string& strError) : m_report(report), m_strError(strError) {}

    bool Read(const JsonValue& doc, const std::string& strName)
    {
        const JsonValue* pTool = Member(doc, "tool", Kind::String);
        if (doc.kind != Kind::Object || !pTool || pTool->strValue != "kavra-report")
            return Fail("not a JSON document of kavra-report (\"tool\": \"kavra-report\" missing)");
        if (!ReadInputs(doc, strName))
            return false;
        // One list per input. It must follow ReadInputs and precede the sites, because blocks are
        // stored by an index that InputOf checks against aInputs.
        m_aaBlocks.resize(m_report.aInputs.size());
        const JsonValue* pSites = Member(doc, "sites", Kind::Array);
        if (!pSites)
            return Fail("\"sites\" missing");
        for (const JsonValue& site : pSites->aItems) {
            if (!ReadSite(site))
                return false;
        }
        // Null records are optional: without the object, or its "sites", the document still reads.
        if (const JsonValue* pNull = Member(doc, "null_records", Kind::Object)) {
            const JsonValue* pNullSites = Member(*pNull, "sites", Kind::Array);
            for (std::size_t i = 0; pNullSites && i < pNullSites->aItems.size(); ++i) {
                if (!ReadNullSite(pNullSites->aItems[i]))
                    return false;
            }
        }
        // Sorts the blocks by input, keeping document order within each. If site A has blocks of
        // inputs 0 and 1 and site B one of input 0, the report gets A0, B0, A1. Null records come
        // after the allocations of their input.
        for (std::vector<Block>& aBlocks : m_aaBlocks) {
            for (Block& b : aBlocks)
                m_report.aBlocks.push_back(std::move(b));
        }
        return true;
    }

private:
    // Returns false so that a caller can set the message and leave in one statement.
    bool Fail(const std::string& strWhy)
    {
        m_strError = strWhy;
        return false;
    }

    bool ReadInputs(const JsonValue& doc, const std::string& strName)
    {
        const JsonValue* pInputs = Member(doc, "inputs", Kind::Array);
        // FormatJson leaves the list out when its summary has no inputs. The document itself then
        // becomes the one input, under the name the caller gave.
        if (!pInputs) {
            m_report.aInputs.emplace_back().strName = strName;
            return true;
        }
        for (const JsonValue& v : pInputs->aItems) {
            const JsonValue* pName = Member(v, "name", Kind::String);
            if (!pName)
                return Fail("an input without a \"name\"");
            InputInfo info;
            info.strName = pName->strValue;
            if (const JsonValue* p = Member(v, "process", Kind::Bool))
                info.bProcess = p->bValue;
            if (const JsonValue* p = Member(v, "ended", Kind::Bool))
                info.bEnded = p->bValue;
            if (const JsonValue* p = Member(v, "clean", Kind::Bool))
                info.bClean = p->bValue;
            if (const JsonValue* p = Member(v, "ending", Kind::String))
                info.strEnding = p->strValue;
            m_report.aInputs.push_back(std::move(info));
        }
        // An empty list is handled like a missing one. At least one input must exist, as blocks
        // without an "input" go to index 0.
        if (m_report.aInputs.empty())
            m_report.aInputs.emplace_back().strName = strName;
        return true;
    }

    // Sets only file and line, so a caller can use the block as a pattern for all records of the
    // site.
    bool SiteOf(const JsonValue& site, Block& b)
    {
        const JsonValue* pFile = Member(site, "file", Kind::String);
        const JsonValue* pLine = site.Find("line");
        std::int64_t nLine = 0;
        // AsInt is given the 32-bit limits so that the cast below can't change the value.
        if (!pFile || !pLine || !pLine->AsInt(INT32_MIN, INT32_MAX, nLine))
            return Fail("a site without its \"file\" and \"line\"");
        b.strFile = pFile->strValue;
        b.nLine = static_cast<std::int32_t>(nLine);
        return true;
    }

    // Without an "input" the index is 0, which ReadInputs guarantees to exist. A given one must
    // lie between 0 and the number of inputs less one.
    bool InputOf(const JsonValue& v, std::size_t& nInput)
    {
        const JsonValue* p = v.Find("input");
        std::int64_t n = 0;
        if (!p)
            n = 0;
        else if (!p->AsInt(0, static_cast<std::int64_t>(m_report.aInputs.size()) - 1, n))
            return Fail("an \"input\" that names no input");
        nInput = static_cast<std::size_t>(n);
        return true;
    }

    // A missing address becomes an empty view and fails the length check like a malformed one. The
    // limits 10 and 18 are the "0x" plus 8 or 16 digits.
    bool ReadAddress(const JsonValue* pAddress, Block& b)
    {
        std::string_view sv = pAddress ? std::string_view(pAddress->strValue) : std::string_view();
        if (sv.size() < 10 || sv.size() > 18 || sv.substr(0, 2) != "0x")
            return Fail("an allocation's \"address\" is not 0x and 8 to 16 hex digits");
        b.nAddress = 0;
        for (char c : sv.substr(2)) {
            if (HexValue(c) < 0)
                return Fail("an allocation's \"address\" is not 0x and 8 to 16 hex digits");
            // Each digit shifts the value by four bits: "1f" at the end of zeros gives 1, then 1
            // << 4 | 15 = 31.
            b.nAddress = b.nAddress << 4 | static_cast<unsigned>(HexValue(c));
        }
        // Leading zeros vanish from the number, so the digit count is kept for AddressText to
        // write the address back at its old width.
        b.nAddressDigits = static_cast<int>(sv.size() - 2);
        return true;
    }

    // Needs b.nSize set beforehand: the text must have exactly two digits for each byte that
    // CountedBytes gives for that size. Anything shorter or longer is refused, so the loop below
    // can't run past the text.
    bool ReadBytes(const JsonValue* pBytes, Block& b)
    {
        std::string_view sv = pBytes ? std::string_view(pBytes->strValue) : std::string_view();
        if (!pBytes || sv.size() != 2 * CountedBytes(b.nSize))
            return Fail("an allocation's \"bytes\" do not match its size");
        b.abData.resize(sv.size() / 2);
        for (std::size_t i = 0; i < b.abData.size(); ++i) {
            int nHigh = HexValue(sv[2 * i]), nLow = HexValue(sv[2 * i + 1]);
            if (nHigh < 0 || nLow < 0)
                return Fail("an allocation's \"bytes\" are not lowercase hex");
            b.abData[i] = static_cast<std::uint8_t>(nHigh << 4 | nLow);
        }
        return true;
    }

    bool ReadSite(const JsonValue& site)
    {
        Block proto;
        const JsonValue* pAllocations = Member(site, "allocations", Kind::Array);
        // When only SiteOf failed, its message is already in place and must not be overwritten,
        // hence the plain false.
        if (!SiteOf(site, proto) || !pAllocations)
            return pAllocations ? false : Fail("a site without \"allocations\"");
        for (const JsonValue& a : pAllocations->aItems) {
            Block b = proto;
            std::int64_t nSize = 0, nLine = 0;
            const JsonValue* pSize = a.Find("size");
            const JsonValue* pLine = a.Find("input_line");
            if (!pSize || !pSize->AsInt(INT32_MIN, INT32_MAX, nSize))
                return Fail("an allocation without its \"size\"");
            b.nSize = static_cast<std::int32_t>(nSize);
            // "input_line" is optional; a missing or negative one leaves the block's default
            // instead of failing the document.
            if (pLine && pLine->AsInt(0, INT64_MAX, nLine))
                b.nInputLine = static_cast<std::size_t>(nLine);
            if (const JsonValue* pCut = Member(a, "name_cut", Kind::Bool))
                b.bNameCut = pCut->bValue;
            // Comes after the size is stored, since ReadBytes compares against it. The || stops at
            // the first failure, so the message is that of the first bad member.
            if (!ReadAddress(Member(a, "address", Kind::String), b) ||
                !ReadBytes(Member(a, "bytes", Kind::String), b) || !InputOf(a, b.nInput))
                return false;
            // InputOf has checked the index. Using b.nInput beside std::move(b) works because the
            // list is picked before push_back takes the block over.
            m_aaBlocks[b.nInput].push_back(std::move(b));
        }
        return true;
    }

    // Null records are listed by count: each comes back as a record at address 0 of size 0.
    bool ReadNullSite(const JsonValue& site)
    {
        Block proto;
        if (!SiteOf(site, proto))
            return false;
        // Pairs of input index and record count. A site without "inputs" becomes a single pair
        // that gives its whole count to input 0.
        std::vector<std::pair<std::size_t, std::int64_t>> aShares;
        if (const JsonValue* pInputs = Member(site, "inputs", Kind::Array)) {
            for (const JsonValue& v : pInputs->aItems) {
                std::size_t nInput = 0;
                std::int64_t nBlocks = 0;
                const JsonValue* pBlocks = v.Find("blocks");
                if (!InputOf(v, nInput) || !pBlocks || !pBlocks->AsInt(0, kMaxNullRecords, nBlocks))
                    return Fail("a null record site's \"inputs\" are not input and blocks");
                aShares.emplace_back(nInput, nBlocks);
            }
        } else {
            std::int64_t nBlocks = 0;
            const JsonValue* pBlocks = site.Find("blocks");
            if (!pBlocks || !pBlocks->AsInt(0, kMaxNullRecords, nBlocks))
                return Fail("a null record site without its \"blocks\"");
            aShares.emplace_back(0, nBlocks);
        }
        for (const auto& [nInput, nBlocks] : aShares) {
            // The limit holds for the sum over all sites, not just for each count: two sites of
            // 10,000,000 pass AsInt one by one, but the second brings the sum to 20,000,000, above
            // 16,777,216. The check stands before the insert so that a few digits in a document
            // can't demand huge memory. The sum can't overflow, as each count is itself limited.
            m_nNullRecords += nBlocks;
            if (m_nNullRecords > kMaxNullRecords)
                return Fail("more null records than " + std::to_string(kMaxNullRecords));
            proto.nInput = nInput;
            m_aaBlocks[nInput].insert(m_aaBlocks[nInput].end(), static_cast<std::size_t>(nBlocks), proto);
        }
        return true;
    }

    JsonReport& m_report;
    std::string& m_strError;
    std::vector<std::vector<Block>> m_aaBlocks; // by input
    std::int64_t m_nNullRecords = 0;
};

} // namespace

// Looks only at the beginning and parses nothing, so a true result doesn't mean that the rest is
// well formed; ReadJsonReport finds that out.
bool LooksLikeJson(std::string_view svText)
{
    // '{', then "tool": "kavra-report" as the first member, blanks allowed between the pieces.
    const std::string_view asvPieces[] = {"{", "\"tool\"", ":", "\"kavra-report\""};
    std::size_t nAt = 0;
    for (std::string_view svPiece : asvPieces) {
        // Yields npos when the text ends early, so an empty or cut-off text returns false.
        nAt = svText.find_first_not_of(" \t\r\n", nAt);
        if (nAt == std::string_view::npos || svText.substr(nAt, svPiece.size()) != svPiece)
            return false;
        nAt += svPiece.size();
    }
    return true;
}

// Fills the report directly. After a false return it may already hold inputs but has gained no
// blocks, since Read moves those over as its last step. strName serves only for a document that
// lists no inputs.
bool ReadJsonReport(std::string_view svText, const std::string& strName, JsonReport& report, std::string& strError)
{
    JsonValue doc;
    if (!ParseJson(svText, doc, strError))
        return false;
    CJsonInputReader reader(report, strError);
    return reader.Read(doc, strName);
}

} // namespace KAVRA::REPORT
