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

// A cut header chain: what the library may write right after a cut header is a row, another
// header (cut or not) or nothing more, and neither a row nor an uncut header reaches the
// limit. So a line of n bytes is n / kHeaderLimit cut headers and the remainder after them,
// which must be a row, a header or, at the very end of the input, nothing: a line ended by a
// line break right at a multiple of the limit is other output. Each piece is tested within
// itself, so any line is read in linear time.
enum class Follow { None, Row, Header };

// A row as the library writes it: at most 16 values, each with its space. Its digits may
// still be wrong, which is an error in the record rather than other output.
bool IsLibraryRow(std::string_view svText, const RowShape& shape)
{
    return shape.kind != RowKind::NotRow && shape.kind != RowKind::NoTrailingSpace && svText.size() % 3 == 0 &&
           shape.nValues <= kRowValues;
}

// A cut header is some text of the limit's length; no file name is a run of hex rows.
bool CouldBeCutHeader(std::string_view svChunk) { return ScanRow(svChunk).kind == RowKind::NotRow; }

std::optional<Follow> CutChainFollow(std::string_view svTail, bool bTerminated)
{
    if (svTail.empty())
        return bTerminated ? std::nullopt : std::optional<Follow>(Follow::None);
    if (IsLibraryRow(svTail, ScanRow(svTail)))
        return Follow::Row;
    if (MatchHeader(svTail).status != HeaderStatus::NotHeader)
        return Follow::Header;
    return std::nullopt;
}

// Reads the report as a sequence of pieces (headers, cut headers, rows and other text), in
// one of four states. A foreign piece that cannot be part of a record is skipped wherever it
// falls; a row that goes missing shows as a header or the end arriving too soon.
class CParser {
public:
    // bWholeTexts: every piece is a whole text of its writer, so no header can have been cut
    // off from a row; a row outside a record is then another writer's text.
    explicit CParser(bool bWholeTexts) : m_bWholeTexts(bWholeTexts) {}

    // Each returns whether the piece was part of the report.
    bool OnHeader(const HeaderMatch& m, std::size_t nNumber)
    {
        EndBlockForHeader(nNumber);
        if (m.status == HeaderStatus::OutOfRange) {
            Error(nNumber, "header line or size out of range");
            m_state = State::SkipRows;
        } else {
            StartBlock(m.header, nNumber);
        }
        return true;
    }

    // The kHeaderLimit bytes a header was cut to; the site is read from what the cut left.
    bool OnCutHeader(std::string_view svChunk, std::size_t nNumber)
    {
        EndBlockForHeader(nNumber);
        m_result.aWarnings.push_back(
            {nNumber, "header cut at " + std::to_string(kHeaderLimit) +
                          " bytes (file name too long for the library's buffer); its site is read with the name cut"});
        Block b;
        b.bNameCut = true;
        b.nInputLine = nNumber;
        while (!svChunk.empty() && svChunk.back() == '\r')
            svChunk.remove_suffix(1);
        HeaderMatch m = MatchHeader(svChunk);
        if (m.status == HeaderStatus::Ok) {
            // Only the line end was lost; the size may have lost digits.
            b.strFile.assign(m.header.svFile);
            b.nLine = m.header.nLine;
            b.nAddress = m.header.nAddress;
            b.nAddressDigits = m.header.nAddressDigits;
        } else {
            SplitCutSite(svChunk, b);
        }
        m_open = std::move(b);
        m_nRowsSeen = 0;
        m_state = State::CutRows;
        return true;
    }

    bool OnRow(std::string_view svRow, const RowShape& shape, std::size_t nNumber)
    {
        switch (m_state) {
        case State::SkipRows:
            return true;
        case State::Outside:
            if (m_bWholeTexts || shape.kind != RowKind::Valid || shape.nValues > kRowValues)
                return false;
            Error(nNumber, "hex row without a header (header cut off or missing?)");
            m_state = State::SkipRows;
            return true;
        case State::Rows:
        case State::CutRows:
            break;
        }
        bool bCut = m_state == State::CutRows;
        if (shape.kind == RowKind::BadDigits) {
            Error(nNumber,
                  "bad hex digit in a row of the block from " + Origin() + " (values are two lowercase hex digits)");
        } else if (shape.kind == RowKind::NoTrailingSpace) {
            Error(nNumber, "hex row lacks the space after its last value");
        } else if (bCut ? shape.nValues > kRowValues : shape.nValues != ExpectedValues()) {
            Error(nNumber, "hex row has " + CountText(shape.nValues, "value") + ", expected " +
                               std::to_string(bCut ? kRowValues : ExpectedValues()));
        } else {
            AppendRow(svRow);
            return true;
        }
        m_open.reset();
        m_state = State::SkipRows;
        return true;
    }

    // Text that is no piece of a record: skipped inside a block, and it ends the skipping
    // of an abandoned block's rows.
    bool OnOther()
    {
        if (m_state == State::SkipRows)
            m_state = State::Outside;
        return false;
    }

    // The length of the row that is due when svLine begins with it and goes on: the line end
    // of a row is a text of its own, and another writer's line can come between the two.
    // Its line end, arriving alone, is then taken too.
    std::size_t TakeDueRowPrefix(std::string_view svLine)
    {
        if (m_state != State::Rows && m_state != State::CutRows)
            return 0;
        std::size_t n = 3 * (m_state == State::Rows ? ExpectedValues() : kRowValues);
        if (svLine.size() <= n)
            return 0;
        RowShape shape = ScanRow(svLine.substr(0, n));
        if (shape.kind != RowKind::Valid)
            return 0;
        AppendRow(svLine.substr(0, n));
        m_bRowEndDue = true;
        return n;
    }

    bool TakeRowEnd(std::string_view svLine)
    {
        bool bTaken = m_bRowEndDue && svLine.empty();
        m_bRowEndDue = false;
        return bTaken;
    }

    void AddOther(std::string_view svText)
    {
        std::vector<std::string_view>& asv = m_result.asvOther;
        if (!asv.empty() && asv.back().data() + asv.back().size() == svText.data())
            asv.back() = std::string_view(asv.back().data(), asv.back().size() + svText.size());
        else
            asv.push_back(svText);
    }

    // `bCheckLast`: the input's last line had no line end and was not consumed as the end of a
    // cut header chain. The library ends every text with one, so such a line that reads as a
    // header, or its start, was cut off.
    ParseResult Finish(std::string_view svLast, bool bCheckLast, std::size_t nNumber)
    {
        if (m_state == State::CutRows) {
            CloseCutBlock();
        } else if (m_state == State::Rows) {
            Error(m_open->nInputLine,
                  "report ends inside the block from " + Origin() + ": " + ProgressText() + " (cut-off report?)");
        } else if (bCheckLast && (MatchHeader(svLast).status != HeaderStatus::NotHeader || IsHeaderStart(svLast))) {
            Error(nNumber, "report ends inside a header line (cut-off report?)");
        }
        return std::move(m_result);
    }

private:
    enum class State {
        Outside,  // between records
        Rows,     // a header's rows are due: m_nRowsExpected in all, m_nRowsSeen so far
        CutRows,  // after a cut header: rows until a short one, a header or the end
        SkipRows, // after an error in a record: its remaining rows are skipped
    };

    // A header ends the open block: a cut block has all its rows, any other lost some.
    void EndBlockForHeader(std::size_t nNumber)
    {
        if (m_state == State::Rows) {
            Error(nNumber, "next header before the block from " + Origin() + " is complete: " + ProgressText() +
                               " (cut-off report?)");
            m_open.reset();
        } else if (m_state == State::CutRows) {
            CloseCutBlock();
        }
        m_state = State::Outside;
    }

    void Error(std::size_t nLine, std::string strMessage)
    {
        m_result.aErrors.push_back({nLine, std::move(strMessage)});
    }

    std::string Origin() const { return "line " + std::to_string(m_open->nInputLine); }

    std::string ProgressText() const
    {
        return "got " + std::to_string(m_nRowsSeen) + " of " + CountText(m_nRowsExpected, "hex row");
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
        if (m_state == State::CutRows) {
            // Only the last row of a dump is short.
            if (svLine.size() / 3 < kRowValues)
                CloseCutBlock();
        } else if (m_nRowsSeen == m_nRowsExpected) {
            m_result.aBlocks.push_back(std::move(*m_open));
            m_open.reset();
            m_state = State::Outside;
        }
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
        m_state = State::Outside;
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
        m_state = State::Rows;
    }

    const bool m_bWholeTexts;
    ParseResult m_result;
    State m_state = State::Outside;
    std::optional<Block> m_open; // the block of Rows and CutRows
    std::size_t m_nRowsExpected = 0;
    std::size_t m_nRowsSeen = 0;
    bool m_bRowEndDue = false; // a row was taken from the start of a line another writer ended
};

// One line of a stream, its line end removed. Returns how much of it was part of the report
// (kNpos: all of it) and, in `bChainEnd`, whether it ended as a cut header chain with no
// header after it.
std::size_t FeedLine(CParser& parser, std::string_view svLine, bool bTerminated, std::size_t nNumber, bool& bChainEnd)
{
    bChainEnd = false;
    if (parser.TakeRowEnd(svLine))
        return kNpos;
    if (svLine.size() >= kHeaderLimit) {
        std::size_t nChunks = svLine.size() / kHeaderLimit;
        std::string_view svTail = svLine.substr(nChunks * kHeaderLimit);
        std::optional<Follow> follow = CutChainFollow(svTail, bTerminated);
        for (std::size_t i = 0; follow && i < nChunks; ++i) {
            if (!CouldBeCutHeader(svLine.substr(i * kHeaderLimit, kHeaderLimit)))
                follow.reset();
        }
        if (follow) {
            for (std::size_t i = 0; i < nChunks; ++i)
                parser.OnCutHeader(svLine.substr(i * kHeaderLimit, kHeaderLimit), nNumber);
            if (*follow == Follow::Row)
                parser.OnRow(svTail, ScanRow(svTail), nNumber);
            else if (*follow == Follow::Header)
                parser.OnHeader(MatchHeader(svTail), nNumber);
            bChainEnd = *follow != Follow::Header;
            return kNpos;
        }
    }
    // An uncut header, its line end included, fits the library's buffer.
    HeaderMatch m = svLine.size() < kHeaderLimit ? MatchHeader(svLine) : HeaderMatch{};
    if (m.status != HeaderStatus::NotHeader)
        return parser.OnHeader(m, nNumber) ? kNpos : 0;
    RowShape shape = ScanRow(svLine);
    if (shape.kind != RowKind::NotRow && parser.OnRow(svLine, shape, nNumber))
        return kNpos;
    std::size_t nRow = parser.TakeDueRowPrefix(svLine);
    if (nRow == 0)
        parser.OnOther();
    return nRow;
}

bool EndsWithLineEnd(std::string_view svText) { return !svText.empty() && svText.back() == '\n'; }

std::string_view WithoutLineEnd(std::string_view svText)
{
    while (!svText.empty() && (svText.back() == '\n' || svText.back() == '\r'))
        svText.remove_suffix(1);
    return svText;
}

enum class Piece { Other, Header, CutHeader, Row, LineEnd };

// What one whole text of the library can be. The library's header is one text with its line
// end, a row one text without, and the row's line end the next text.
Piece ClassifyText(std::string_view svText, HeaderMatch& m, RowShape& shape)
{
    if (svText == "\r\n" || svText == "\n")
        return Piece::LineEnd;
    std::size_t nBreak = svText.find('\n');
    if (nBreak != kNpos) {
        if (nBreak + 1 != svText.size())
            return Piece::Other;
        m = svText.size() <= kHeaderLimit ? MatchHeader(WithoutLineEnd(svText)) : HeaderMatch{};
        return m.status != HeaderStatus::NotHeader ? Piece::Header : Piece::Other;
    }
    if (svText.size() == kHeaderLimit)
        return Piece::CutHeader;
    shape = ScanRow(svText);
    return IsLibraryRow(svText, shape) ? Piece::Row : Piece::Other;
}

} // namespace

ParseResult ParseReport(std::string_view svInput)
{
    CParser parser(false);
    std::size_t nNumber = 0, nPos = 0;
    std::string_view svLast;
    bool bChainEnd = false;
    while (nPos < svInput.size()) {
        std::size_t nEnd = svInput.find('\n', nPos);
        bool bTerminated = nEnd != kNpos;
        std::size_t nNext = bTerminated ? nEnd + 1 : svInput.size();
        std::string_view svRaw = svInput.substr(nPos, nNext - nPos);
        svLast = WithoutLineEnd(svRaw);
        std::size_t nTaken = FeedLine(parser, svLast, bTerminated, ++nNumber, bChainEnd);
        if (nTaken != kNpos)
            parser.AddOther(svRaw.substr(nTaken));
        nPos = nNext;
    }
    return parser.Finish(svLast, !EndsWithLineEnd(svInput) && !bChainEnd, nNumber);
}

ParseResult ParseTexts(const std::vector<std::string>& astrTexts)
{
    CParser parser(true);
    std::size_t nNumber = 1;
    Piece last = Piece::Other;
    for (std::size_t i = 0; i < astrTexts.size(); ++i) {
        std::string_view svText = astrTexts[i];
        HeaderMatch m;
        RowShape shape;
        Piece piece = ClassifyText(svText, m, shape);
        bool bPart = false;
        switch (piece) {
        case Piece::Header:
            bPart = parser.OnHeader(m, nNumber);
            break;
        case Piece::CutHeader: {
            // Cut only when what follows it is what may follow a cut header.
            HeaderMatch mNext;
            RowShape shapeNext;
            Piece next = i + 1 < astrTexts.size() ? ClassifyText(astrTexts[i + 1], mNext, shapeNext) : Piece::Header;
            bPart = next != Piece::Other && next != Piece::LineEnd && parser.OnCutHeader(svText, nNumber);
            if (!bPart)
                piece = Piece::Other;
            break;
        }
        case Piece::Row:
            bPart = parser.OnRow(svText, shape, nNumber);
            break;
        case Piece::LineEnd:
            bPart = last == Piece::Row;
            break;
        case Piece::Other:
            break;
        }
        if (!bPart) {
            parser.OnOther();
            parser.AddOther(svText);
        } else {
            last = piece;
        }
        nNumber += static_cast<std::size_t>(std::count(svText.begin(), svText.end(), '\n'));
    }
    return parser.Finish({}, false, nNumber);
}

} // namespace KAVRA::REPORT
