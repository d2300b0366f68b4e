// SPDX-License-Identifier: MIT
#include "report/json_read.h"

#include "report/decode.h"
#include "report/digits.h"

namespace KAVRA::REPORT {
namespace {

// Deep enough for any document the tool writes; a hostile one cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Reads a JSON text into a JsonValue tree by recursive descent. Document skips blanks and calls
// Value, which picks a reader by the next byte; Object and Array call Value again one level
// deeper. The readers share one position, m_nPos, and report failure by returning false, so the
// callers unwind without moving it and Error can name the byte. ParseJson uses one reader per
// text; Find and AsInt then query the finished tree.
class CJsonReader {
public:
    explicit CJsonReader(std::string_view svText) : m_sv(svText) {}

    bool Document(JsonValue& value)
    {
        SkipBlanks();
        if (!Value(value, 0))
            return false;
        SkipBlanks();
        return m_nPos == m_sv.size() || Fail("text after the document");
    }

    std::string Error() const { return "JSON at byte " + std::to_string(m_nPos) + ": " + m_strError; }

private:
    bool Fail(const char* pszWhy)
    {
        // The first reason wins: when Hex4 rejects the second half of a surrogate pair, Escape's
        // own message does not replace it.
        if (m_strError.empty())
            m_strError = pszWhy;
        return false;
    }

    void SkipBlanks()
    {
        while (m_nPos < m_sv.size() &&
               (m_sv[m_nPos] == ' ' || m_sv[m_nPos] == '\t' || m_sv[m_nPos] == '\n' || m_sv[m_nPos] == '\r'))
            ++m_nPos;
    }

    bool Take(char c)
    {
        if (m_nPos < m_sv.size() && m_sv[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }

    bool Literal(std::string_view svWord)
    {
        // substr clips at the end of the text, so a cut "tru" compares unequal. "trueish" matches
        // here and fails in the caller, on the bytes left over.
        if (m_sv.substr(m_nPos, svWord.size()) != svWord)
            return Fail("unknown literal");
        m_nPos += svWord.size();
        return true;
    }

    // Expects m_nPos on the value's first byte, blanks already skipped, and a newly constructed v:
    // null leaves v untouched, false leaves bValue as it came, and strings and containers append.
    bool Value(JsonValue& v, int nDepth)
    {
        // The document itself is at depth 0, so a value at depth 64 is still read and one at depth
        // 65 is refused.
        if (nDepth > kMaxDepth)
            return Fail("nested too deeply");
        if (m_nPos >= m_sv.size())
            return Fail("document ends early");
        char c = m_sv[m_nPos];
        switch (c) {
        case '{':
            v.kind = JsonValue::Kind::Object;
            return Object(v, nDepth);
        case '[':
            v.kind = JsonValue::Kind::Array;
            return Array(v, nDepth);
        case '"':
            v.kind = JsonValue::Kind::String;
            return String(v.strValue);
        case 't':
            v.kind = JsonValue::Kind::Bool;
            v.bValue = true;
            return Literal("true");
        case 'f':
            v.kind = JsonValue::Kind::Bool;
            return Literal("false");
        case 'n':
            return Literal("null");
        default:
            v.kind = JsonValue::Kind::Number;
            return Number(v.strValue);
        }
    }

    bool Object(JsonValue& v, int nDepth)
    {
        ++m_nPos;
        SkipBlanks();
        if (Take('}'))
            return true;
        for (;;) {
            SkipBlanks();
            std::pair<std::string, JsonValue> member;
            // Also stops a trailing comma: after {"a":1, the loop returns here and finds '}' where
            // a quote must be.
            if (m_nPos >= m_sv.size() || m_sv[m_nPos] != '"')
                return Fail("expected a member name");
            if (!String(member.first))
                return false;
            SkipBlanks();
            if (!Take(':'))
                return Fail("expected ':'");
            SkipBlanks();
            if (!Value(member.second, nDepth + 1))
                return false;
            // Repeated names are all kept, in document order.
            v.aMembers.push_back(std::move(member));
            SkipBlanks();
            if (Take('}'))
                return true;
            if (!Take(','))
                return Fail("expected ',' or '}'");
        }
    }

    bool Array(JsonValue& v, int nDepth)
    {
        ++m_nPos;
        SkipBlanks();
        if (Take(']'))
            return true;
        for (;;) {
            SkipBlanks();
            // The item is read in place, so a failed read leaves it half filled in the list. In
            // [1,] Value meets ']' here and Number fails with "expected a digit".
            v.aItems.emplace_back();
            if (!Value(v.aItems.back(), nDepth + 1))
                return false;
            SkipBlanks();
            if (Take(']'))
                return true;
            if (!Take(','))
                return Fail("expected ',' or ']'");
        }
    }

    bool Digits()
    {
        std::size_t nStart = m_nPos;
        while (m_nPos < m_sv.size() && IsDigit(m_sv[m_nPos]))
            ++m_nPos;
        return m_nPos > nStart || Fail("expected a digit");
    }

    bool Number(std::string& strOut)
    {
        std::size_t nStart = m_nPos;
        Take('-');
        // A leading zero ends the integer part: 012 yields 0, and the caller then fails on the 12.
        if (!Take('0') && !Digits())
            return false;
        if (Take('.') && !Digits())
            return false;
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        // The number stays as text, so nothing is rounded; AsInt converts it on request.
        strOut.assign(m_sv.substr(nStart, m_nPos - nStart));
        return true;
    }

    bool Hex4(std::uint32_t& c)
    {
        c = 0;
        for (int i = 0; i < 4; ++i, ++m_nPos) {
            int n = m_nPos < m_sv.size() ? HexValueAnyCase(m_sv[m_nPos]) : -1;
            if (n < 0)
                return Fail("bad \\u escape");
            c = c << 4 | static_cast<std::uint32_t>(n);
        }
        return true;
    }

    bool Escape(std::string& strOut)
    {
        // At the end of the text c becomes a zero byte. The loop stops at the table's terminator
        // before it could match, so this ends as a bad escape.
        char c = m_nPos < m_sv.size() ? m_sv[m_nPos++] : '\0';
        const char* pszFrom = "\"\\/bfnrt";
        const char* pszTo = "\"\\/\b\f\n\r\t";
        for (int i = 0; pszFrom[i]; ++i) {
            if (c == pszFrom[i]) {
                strOut += pszTo[i];
                return true;
            }
        }
        if (c != 'u')
            return Fail("bad escape");
        std::uint32_t u = 0;
        if (!Hex4(u))
            return false;
        if (u >= 0x80 && u <= 0xff) {
            strOut += static_cast<char>(u);
            return true;
        }
        if (u >= 0xd800 && u < 0xdc00) {
            std::uint32_t nLow = 0;
            if (!Take('\\') || !Take('u') || !Hex4(nLow) || nLow < 0xdc00 || nLow >= 0xe000)
                return Fail("unpaired surrogate");
            u = 0x10000 + ((u - 0xd800) << 10) + (nLow - 0xdc00);
        } else if (u >= 0xdc00 && u < 0xe000) {
            return Fail("unpaired surrogate");
        }
        AppendUtf8(strOut, u);
        return true;
    }

    bool String(std::string& strOut)
    {
        ++m_nPos;
        for (;;) {
            if (m_nPos >= m_sv.size())
                return Fail("string not closed");
            char c = m_sv[m_nPos++];
            if (c == '"')
                return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // count as control bytes.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control byte in a string");
            if (c != '\\')
                strOut += c;
            else if (!Escape(strOut))
                return false;
        }
    }

    // A view, not a copy: the text must outlive the reader.
    std::string_view m_sv;
    std::size_t m_nPos = 0;
    std::string m_strError;
};

} // namespace

// Returns the first member of that name, or null if there is none. The pointer leads into this
// value, so changing aMembers may invalidate it.
const JsonValue* JsonValue::Find(std::string_view svName) const
{
    for (const auto& member : aMembers) {
        if (member.first == svName)
            return &member.second;
    }
    return nullptr;
}

// Both bounds are inclusive, and nOut is written only on success.
bool JsonValue::AsInt(std::int64_t nMin, std::int64_t nMax, std::int64_t& nOut) const
{
    std::int64_t n = 0;
    if (kind != Kind::Number || !ParseDecimal(strValue, true, 18, INT64_MAX, n) || n < nMin || n > nMax)
        return false;
    nOut = n;
    return true;
}

// On failure value may hold the part read so far; strError is set only then.
bool ParseJson(std::string_view svText, JsonValue& value, std::string& strError)
{
    CJsonReader reader(svText);
    if (reader.Document(value))
        return true;
    strError = reader.Error();
    return false;
}

} // namespace KAVRA::REPORT
