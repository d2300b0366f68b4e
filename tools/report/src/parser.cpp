// SPDX-License-Identifier: MIT
#include "report/parser.h"

#include "report/digits.h"

#include <algorithm>
#include <optional>

namespace KAVRA::REPORT {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::string_view kSizeTag = " size ";
constexpr std::string_view kAddrTag = ") Addr 0x";

// Start of an optionally negative decimal that ends at `nEnd`, or kNpos.
std::size_t IntStartBefore(std::string_view s, std::size_t nEnd)
{
    std::size_t i = nEnd;
    while (i > 0 && IsDigit(s[i - 1]))
        --i;
    if (i == nEnd)
        return kNpos;
    if (i > 0 && s[i - 1] == '-')
        --i;
    return i;
}

std::optional<std::int32_t> ToInt32(std::string_view svText)
{
    std::int64_t nValue = 0;
    if (!ParseDecimal(svText, true, 10, INT32_MAX, nValue))
        return std::nullopt;
    return static_cast<std::int32_t>(nValue);
}

bool EndsWithAt(std::string_view s, std::size_t nEnd, std::string_view svTag)
{
    return nEnd >= svTag.size() && s.substr(nEnd - svTag.size(), svTag.size()) == svTag;
}

std::uint64_t ParseHex(std::string_view svDigits)
{
    std::uint64_t nValue = 0;
    for (char c : svDigits)
        nValue = (nValue << 4) | static_cast<unsigned>(HexValue(c));
    return nValue;
}

} // namespace

// Parsed from the end: the file name may itself contain "(n) Addr 0x...".
HeaderMatch MatchHeader(std::string_view svLine)
{
    HeaderMatch m;
    std::size_t nSizeBegin = IntStartBefore(svLine, svLine.size());
    if (nSizeBegin == kNpos || !EndsWithAt(svLine, nSizeBegin, kSizeTag))
        return m;
    std::size_t nHexEnd = nSizeBegin - kSizeTag.size();
    std::size_t nHexBegin = nHexEnd;
    while (nHexBegin > 0 && HexValue(svLine[nHexBegin - 1]) >= 0)
        --nHexBegin;
    std::size_t nDigits = nHexEnd - nHexBegin;
    if (nDigits < 8 || nDigits > 16 || !EndsWithAt(svLine, nHexBegin, kAddrTag))
        return m;
    std::size_t nClose = nHexBegin - kAddrTag.size();
    std::size_t nLineBegin = IntStartBefore(svLine, nClose);
    if (nLineBegin == kNpos || nLineBegin == 0 || svLine[nLineBegin - 1] != '(')
        return m;

    auto nNumber = ToInt32(svLine.substr(nLineBegin, nClose - nLineBegin));
    auto nSize = ToInt32(svLine.substr(nSizeBegin));
    if (!nNumber || !nSize) {
        m.status = HeaderStatus::OutOfRange;
        return m;
    }
    m.status = HeaderStatus::Ok;
    m.header.svFile = svLine.substr(0, nLineBegin - 1);
    m.header.nLine = *nNumber;
    m.header.nAddress = ParseHex(svLine.substr(nHexBegin, nDigits));
    m.header.nAddressDigits = static_cast<int>(nDigits);
    m.header.nSize = *nSize;
    return m;
}

RowShape ScanRow(std::string_view svLine)
{
    std::size_t n = svLine.size();
    if (n < 2 || n % 3 == 1)
        return {};
    bool bHexOk = true;
    const auto* pnHex = kHexTable.anLower;
    const auto* p = reinterpret_cast<const unsigned char*>(svLine.data());
    for (std::size_t i = 0; i < n; i += 3, p += 3) {
        if (p[0] == ' ' || p[1] == ' ' || p[0] == '\t' || p[1] == '\t')
            return {};
        if (i + 2 < n && p[2] != ' ')
            return {};
        if ((pnHex[p[0]] | pnHex[p[1]]) < 0)
            bHexOk = false;
    }
    RowShape shape{RowKind::Valid, (n + 1) / 3};
    if (!bHexOk)
        shape.kind = RowKind::BadDigits;
    else if (n % 3 == 2)
        shape.kind = RowKind::NoTrailingSpace;
    return shape;
}

namespace {

std::size_t RowsFor(std::int32_t nSize)
{
    return nSize <= 0 ? 0 : (static_cast<std::size_t>(nSize) + kRowValues - 1) / kRowValues;
}

std::string CountText(std::size_t n, const char* pszUnit)
{
    return std::to_string(n) + " " + pszUnit + (n == 1 ? "" : "s");
}

// Whether an unterminated last line could be the start of a header that the end of the
// input cut off: "(", a line number, then a prefix of ") Addr 0x<hex> size <n>".
bool IsHeaderStart(std::string_view svLine)
{
    std::size_t nOpen = svLine.rfind('(');
    if (nOpen == kNpos)
        return false;
    std::string_view t = svLine.substr(nOpen + 1);
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-')
        ++i;
    std::size_t nDigits = i;
    while (i < t.size() && IsDigit(t[i]))
        ++i;
    if (i == nDigits)
        return false;
    auto follows = [&](std::string_view svLiteral) {
        std::size_t n = std::min(svLiteral.size(), t.size() - i);
        if (t.substr(i, n) != svLiteral.substr(0, n))
            return false;
        i += n;
        return true;
    };
    if (i == t.size())
        return true;
    if (!follows(") Addr 0x"))
        return false;
    while (i < t.size() && HexValue(t[i]) >= 0)
        ++i;
    if (i == t.size())
        return true;
    if (!follows(kSizeTag))
        return false;
    if (i < t.size() && t[i] == '-')
        ++i;
    while (i < t.size() && IsDigit(t[i]))
        ++i;
    return i == t.size();
}

class CParser {
public:
    void Feed(std::string_view svLine, std::size_t nNumber)
    {
        m_bConsumed = false;
        m_bLastWasCutHeader = false;
        if (!m_open || !FeedRow(svLine, nNumber))
            FeedOutside(svLine, nNumber);
        if (!m_bConsumed)
            m_result.anOtherLines.push_back(nNumber);
    }

    // `svLast` is the input's last line when it has no line end: the library ends every
    // text it writes with one, so such a line was cut off.
    ParseResult Finish(std::optional<std::string_view> svLast, std::size_t nNumber)
    {
        if (m_open && m_bCut) {
            CloseCutBlock();
        } else if (m_open) {
            Error(m_open->nInputLine,
                  "report ends inside the block from " + Origin() + ": " + ProgressText() + " (cut-off report?)");
        } else if (svLast && !m_bLastWasCutHeader &&
                   (MatchHeader(*svLast).status != HeaderStatus::NotHeader || IsHeaderStart(*svLast))) {
            Error(nNumber, "report ends inside a header line (cut-off report?)");
        }
        return std::move(m_result);
    }

private:
    void Error(std::size_t nLine, std::string strMessage)
    {
        m_result.aErrors.push_back({nLine, std::move(strMessage)});
    }

    std::string Origin() const { return "line " + std::to_string(m_open->nInputLine); }

    std::string ProgressText() const
    {
        return "got " + std::to_string(m_nRowsSeen) + " of " + CountText(m_nRowsExpected, "hex row");
    }

    void AbandonBlock()
    {
        m_open.reset();
        m_bSkippingRows = true;
    }

    // Returns true when the line was consumed as part of the open block.
    bool FeedRow(std::string_view svLine, std::size_t nNumber)
    {
        RowShape shape = ScanRow(svLine);
        if (shape.kind == RowKind::NotRow) {
            if (m_bCut) {
                CloseCutBlock();
                return false;
            }
            bool bHeader = MatchHeader(svLine).status != HeaderStatus::NotHeader;
            Error(nNumber, std::string(bHeader ? "next header" : "other text") + " before the block from " + Origin() +
                               " is complete: " + ProgressText() + " (cut-off report?)");
            m_open.reset();
            return false;
        }
        m_bConsumed = true;
        if (shape.kind == RowKind::BadDigits) {
            Error(nNumber,
                  "bad hex digit in a row of the block from " + Origin() + " (values are two lowercase hex digits)");
        } else if (shape.kind == RowKind::NoTrailingSpace) {
            Error(nNumber, "hex row lacks the space after its last value");
        } else if (m_bCut ? shape.nValues > kRowValues : shape.nValues != ExpectedValues()) {
            Error(nNumber, "hex row has " + CountText(shape.nValues, "value") + ", expected " +
                               std::to_string(m_bCut ? kRowValues : ExpectedValues()));
        } else {
            AppendRow(svLine);
            return true;
        }
        m_bCut = false;
        AbandonBlock();
        return true;
    }

    std::size_t ExpectedValues() const
    {
        std::size_t nDone = m_nRowsSeen * kRowValues;
        return std::min(kRowValues, static_cast<std::size_t>(m_open->nSize) - nDone);
    }

    void AppendRow(std::string_view svLine)
    {
        std::vector<std::uint8_t>& abData = m_open->abData;
        std::size_t nAt = abData.size();
        abData.resize(nAt + svLine.size() / 3);
        const auto* pnHex = kHexTable.anLower;
        const auto* pbIn = reinterpret_cast<const unsigned char*>(svLine.data());
        for (std::uint8_t* pbOut = abData.data() + nAt; pbOut != abData.data() + abData.size(); ++pbOut, pbIn += 3) {
            *pbOut = static_cast<std::uint8_t>(pnHex[pbIn[0]] << 4 | pnHex[pbIn[1]]);
        }
        ++m_nRowsSeen;
        if (m_bCut) {
            // Only the last row of a dump is short.
            if (svLine.size() / 3 < kRowValues)
                CloseCutBlock();
        } else if (m_nRowsSeen == m_nRowsExpected) {
            m_result.aBlocks.push_back(std::move(*m_open));
            m_open.reset();
        }
    }

    void FeedOutside(std::string_view svLine, std::size_t nNumber)
    {
        if (m_bSkippingRows) {
            if (ScanRow(svLine).kind != RowKind::NotRow) {
                m_bConsumed = true;
                return;
            }
            m_bSkippingRows = false;
        }
        if (svLine.size() >= kHeaderLimit && IsCutHeader(svLine, nNumber))
            return;
        HeaderMatch m = MatchHeader(svLine);
        if (m.status == HeaderStatus::Ok) {
            m_bConsumed = true;
            StartBlock(m.header, nNumber);
        } else if (m.status == HeaderStatus::OutOfRange) {
            m_bConsumed = true;
            Error(nNumber, "header line or size out of range");
            m_bSkippingRows = true;
        } else if (ScanRow(svLine).kind == RowKind::Valid) {
            m_bConsumed = true;
            Error(nNumber, "hex row without a header (header cut off or missing?)");
            m_bSkippingRows = true;
        }
    }

    // A header cut at the buffer limit loses its line end, so whatever the library wrote
    // next (the block's first row, the next header, or nothing) lands on the same line at
    // exactly that offset. The cut text still names the site; the rows give the size.
    bool IsCutHeader(std::string_view svLine, std::size_t nNumber)
    {
        if (!CouldFollowCutHeader(svLine.substr(kHeaderLimit)))
            return false;
        std::string_view svHead = svLine.substr(0, kHeaderLimit);
        std::string_view svTail = svLine.substr(kHeaderLimit);
        bool bTailRow = !svTail.empty() && ScanRow(svTail).kind != RowKind::NotRow;
        bool bTailHeader = !svTail.empty() && !bTailRow;
        m_bConsumed = true;
        m_result.aWarnings.push_back(
            {nNumber, "header cut at " + std::to_string(kHeaderLimit) +
                          " bytes (file name too long for the library's buffer); its site is read with the name cut"});
        Block b;
        b.bNameCut = true;
        b.nInputLine = nNumber;
        std::string_view svText = svHead;
        while (!svText.empty() && svText.back() == '\r')
            svText.remove_suffix(1);
        HeaderMatch m = MatchHeader(svText);
        if (m.status == HeaderStatus::Ok) {
            // Only the line end was lost; the size may have lost digits.
            b.strFile.assign(m.header.svFile);
            b.nLine = m.header.nLine;
            b.nAddress = m.header.nAddress;
            b.nAddressDigits = m.header.nAddressDigits;
        } else {
            SplitCutSite(svText, b);
        }
        m_open = std::move(b);
        m_bCut = true;
        m_nRowsSeen = 0;
        if (bTailRow) {
            FeedRow(svTail, nNumber);
        } else {
            CloseCutBlock();
            if (bTailHeader)
                FeedOutside(svTail, nNumber);
        }
        m_bLastWasCutHeader = !bTailHeader;
        return true;
    }

    // What the library may write right after a cut header: a row, another header (cut or
    // not), or nothing more.
    static bool CouldFollowCutHeader(std::string_view svTail)
    {
        while (svTail.size() >= kHeaderLimit && MatchHeader(svTail).status == HeaderStatus::NotHeader &&
               ScanRow(svTail).kind == RowKind::NotRow) {
            svTail.remove_prefix(kHeaderLimit);
        }
        return svTail.empty() || MatchHeader(svTail).status != HeaderStatus::NotHeader ||
               ScanRow(svTail).kind != RowKind::NotRow;
    }

    // "name(line) Addr 0x..." cut after the line number keeps it; otherwise the whole
    // text is the (cut) name.
    static void SplitCutSite(std::string_view svHead, Block& b)
    {
        std::size_t nOpen = svHead.rfind('(');
        if (nOpen != kNpos) {
            std::size_t nClose = svHead.find(')', nOpen);
            if (nClose != kNpos && IntStartBefore(svHead, nClose) == nOpen + 1) {
                if (auto n = ToInt32(svHead.substr(nOpen + 1, nClose - nOpen - 1))) {
                    b.strFile.assign(svHead.substr(0, nOpen));
                    b.nLine = *n;
                    return;
                }
            }
        }
        b.strFile.assign(svHead);
    }

    void CloseCutBlock()
    {
        m_open->nSize = static_cast<std::int32_t>(std::min<std::size_t>(m_open->abData.size(), INT32_MAX));
        m_result.aBlocks.push_back(std::move(*m_open));
        m_open.reset();
        m_bCut = false;
    }

    void StartBlock(const Header& h, std::size_t nNumber)
    {
        Block b;
        b.strFile.assign(h.svFile);
        b.nLine = h.nLine;
        b.nAddress = h.nAddress;
        b.nAddressDigits = h.nAddressDigits;
        b.nSize = h.nSize;
        b.nInputLine = nNumber;
        m_nRowsExpected = RowsFor(h.nSize);
        m_nRowsSeen = 0;
        if (m_nRowsExpected == 0) {
            m_result.aBlocks.push_back(std::move(b));
            return;
        }
        // The size is untrusted until the rows arrive.
        b.abData.reserve(std::min<std::size_t>(static_cast<std::size_t>(h.nSize), 1u << 16));
        m_open = std::move(b);
    }

    ParseResult m_result;
    std::optional<Block> m_open;
    bool m_bCut = false; // open_ came from a cut header: its rows end at the first short one
    std::size_t m_nRowsExpected = 0;
    std::size_t m_nRowsSeen = 0;
    bool m_bSkippingRows = false;
    bool m_bConsumed = false;
    bool m_bLastWasCutHeader = false;
};

} // namespace

ParseResult ParseReport(std::string_view svInput)
{
    CParser parser;
    std::string_view svLastLine;
    std::size_t nLastNumber = 0;
    ForEachLine(svInput, [&](std::string_view svLine, std::size_t nNumber) {
        parser.Feed(svLine, nNumber);
        svLastLine = svLine;
        nLastNumber = nNumber;
    });
    std::optional<std::string_view> svUnterminated;
    if (!svInput.empty() && svInput.back() != '\n')
        svUnterminated = svLastLine;
    return parser.Finish(svUnterminated, nLastNumber);
}

} // namespace KAVRA::REPORT
