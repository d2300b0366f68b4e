// SPDX-License-Identifier: MIT
#include "json_check.h"

#include <stdexcept>

#include "report/decode.h"
#include "report/digits.h"

namespace JSONCHECK {
namespace {

// Reads a JSON text in a single pass by recursive descent and builds a Value tree, or stops at the
// first error with a message and an offset. Document drives it: ReadValue picks a reader from the
// next byte, and Array and Object call back into ReadValue one level deeper for their contents.
// The readers share m_nPos, which moves only forward, and a failure set by Fail travels up as a
// plain false. The Value accessors at the end look up and convert what was read, throwing
// std::out_of_range when the tree does not hold what the caller expects.
class CReader {
public:
    // Keeps only a view, so the text must outlive the reader; Parse builds and uses the reader
    // within one expression.
    explicit CReader(std::string_view svText) : m_svText(svText) {}

    std::optional<Value> Document(std::string* pstrError)
    {
        Value v;
        SkipWs();
        bool bOk = ReadValue(v, 0);
        SkipWs();
        // A document is one value with white space around it: "{} {}" stops here at offset 3.
        if (bOk && m_nPos != m_svText.size())
            bOk = Fail("trailing text");
        if (!bOk) {
            if (pstrError)
                *pstrError = m_strError + " at offset " + std::to_string(m_nPos);
            return std::nullopt;
        }
        return v;
    }

private:
    // Keeps the first message and returns false, so that a reader can fail with a single return
    // statement.
    bool Fail(const char* pszWhy)
    {
        if (m_strError.empty())
            m_strError = pszWhy;
        return false;
    }

    bool AtEnd() const { return m_nPos >= m_svText.size(); }
    // The '\0' given at the end matches no character of the grammar, so callers can compare
    // without a bounds check of their own.
    char Peek() const { return AtEnd() ? '\0' : m_svText[m_nPos]; }

    void SkipWs()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++m_nPos;
    }

    bool Literal(std::string_view svWord)
    {
        // substr is clamped at the end of the text, so "tru" is compared as three characters and
        // fails.
        if (m_svText.substr(m_nPos, svWord.size()) != svWord)
            return Fail("bad literal");
        m_nPos += svWord.size();
        return true;
    }

    bool ReadValue(Value& v, int nDepth)
    {
        // The top value has depth 0 and each container adds 1, so 201 nested arrays are read and
        // the 202nd is refused. This bounds the recursion, and with it the stack.
        if (nDepth > 200)
            return Fail("nesting too deep");
        switch (Peek()) {
        case '{':
            return Object(v, nDepth);
        case '[':
            return Array(v, nDepth);
        case '"':
            v.type = Value::Type::String;
            return String(v.strText);
        case 't':
            v.type = Value::Type::Bool;
            v.bBoolean = true;
            return Literal("true");
        case 'f':
            v.type = Value::Type::Bool;
            // A fresh Value is already Null and false, so this case and 'n' set only what differs.
            // Callers must therefore pass a newly made Value.
            return Literal("false");
        case 'n':
            return Literal("null");
        // Whatever starts no other value is tried as a number, so an empty text, a stray quote
        // mark or a ']' after a comma is reported as "bad number".
        default:
            v.type = Value::Type::Number;
            return Number(v.strText);
        }
    }

    bool Digits()
    {
        std::size_t nStart = m_nPos;
        while (Peek() >= '0' && Peek() <= '9')
            ++m_nPos;
        return m_nPos > nStart;
    }

    bool Number(std::string& strOut)
    {
        std::size_t nStart = m_nPos;
        if (Peek() == '-')
            ++m_nPos;
        // A leading zero must stand alone. "01" takes the 0 here, finds no fraction or exponent,
        // and is refused by the digit check at the end; after Digits that check cannot fire, since
        // Digits takes the whole run.
        if (Peek() == '0')
            ++m_nPos;
        else if (!Digits())
            return Fail("bad number");
        if (Peek() == '.') {
            ++m_nPos;
            if (!Digits())
                return Fail("bad fraction");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_nPos;
            if (Peek() == '+' || Peek() == '-')
                ++m_nPos;
            if (!Digits())
                return Fail("bad exponent");
        }
        if (Peek() >= '0' && Peek() <= '9')
            return Fail("leading zero");
        // The number stays as written, so nothing is lost to rounding; AsInt converts it on
        // demand.
        strOut.assign(m_svText.substr(nStart, m_nPos - nStart));
        return true;
    }

    bool Hex4(unsigned& nCp)
    {
        if (m_svText.size() - m_nPos < 4)
            return Fail("short \\u escape");
        nCp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_svText[m_nPos++];
            int d = KAVRA::REPORT::HexValueAnyCase(c);
            if (d < 0)
                return Fail("bad \\u escape");
            nCp = nCp << 4 | static_cast<unsigned>(d);
        }
        return true;
    }

    bool UnicodeEscape(std::string& strOut)
    {
        unsigned nCp = 0;
        if (!Hex4(nCp))
            return false;
        if (nCp >= 0xDC00 && nCp <= 0xDFFF)
            return Fail("unpaired low surrogate");
        if (nCp >= 0xD800 && nCp <= 0xDBFF) {
            unsigned nLow = 0;
            if (m_svText.substr(m_nPos, 2) != "\\u")
                return Fail("unpaired high surrogate");
            m_nPos += 2;
            if (!Hex4(nLow))
                return false;
            if (nLow < 0xDC00 || nLow > 0xDFFF)
                return Fail("unpaired high surrogate");
            // Each half gives 10 bits: d83d and de00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
            nCp = 0x10000 + ((nCp - 0xD800) << 10) + (nLow - 0xDC00);
        }
        KAVRA::REPORT::AppendUtf8(strOut, nCp);
        return true;
    }

    bool Escape(std::string& strOut)
    {
        char c = Peek();
        // Steps on even at the end of the text, where Peek gave '\0' and the default case fails;
        // AtEnd compares with >= because the position may then be one past the end.
        ++m_nPos;
        switch (c) {
        case '"':
            strOut += '"';
            return true;
        case '\\':
            strOut += '\\';
            return true;
        case '/':
            strOut += '/';
            return true;
        case 'b':
            strOut += '\b';
            return true;
        case 'f':
            strOut += '\f';
            return true;
        case 'n':
            strOut += '\n';
            return true;
        case 'r':
            strOut += '\r';
            return true;
        case 't':
            strOut += '\t';
            return true;
        case 'u':
            return UnicodeEscape(strOut);
        default:
            return Fail("bad escape");
        }
    }

    // Well-formed UTF-8 sequence copied to out, as in RFC 3629.
    bool Utf8(std::string& strOut)
    {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(m_svText[k]); };
        unsigned char c = byte(m_nPos);
        // Lead bytes 0x80 to 0xC1 get length 0: they are continuation bytes or could only start an
        // overlong form. The length must be checked before the bytes after the lead are read, as
        // the lambda has no bounds check.
        std::size_t nLen = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (nLen == 0 || c > 0xF4 || m_svText.size() - m_nPos < nLen)
            return Fail("ill-formed UTF-8");
        // Only the second byte has a range that depends on the lead. The narrowed limits shut out
        // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4): ed a0 80 fails
        // because a0 is above 9f.
        unsigned char bLo = 0x80, bHi = 0xBF;
        if (c == 0xE0)
            bLo = 0xA0;
        if (c == 0xED)
            bHi = 0x9F;
        if (c == 0xF0)
            bLo = 0x90;
        if (c == 0xF4)
            bHi = 0x8F;
        if (byte(m_nPos + 1) < bLo || byte(m_nPos + 1) > bHi)
            return Fail("ill-formed UTF-8");
        for (std::size_t k = 2; k < nLen; ++k) {
            if ((byte(m_nPos + k) & 0xC0) != 0x80)
                return Fail("ill-formed UTF-8");
        }
        strOut.append(m_svText.substr(m_nPos, nLen));
        m_nPos += nLen;
        return true;
    }

    bool String(std::string& strOut)
    {
        ++m_nPos; // opening quote
        while (true) {
            // Tested before Peek, whose '\0' at the end would otherwise pass for a raw control
            // character.
            if (AtEnd())
                return Fail("unterminated string");
            auto c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++m_nPos;
                return true;
            }
            if (c < 0x20)
                return Fail("raw control character in string");
            if (c == '\\') {
                ++m_nPos;
                if (!Escape(strOut))
                    return false;
            } else if (c >= 0x80) {
                if (!Utf8(strOut))
                    return false;
            } else {
                strOut += static_cast<char>(c);
                ++m_nPos;
            }
        }
    }

    bool Array(Value& v, int nDepth)
    {
        v.type = Value::Type::Array;
        ++m_nPos;
        SkipWs();
        // An empty array is accepted only right after the bracket. After a comma the loop demands
        // a value, which is what refuses "[1, 2,]".
        if (Peek() == ']') {
            ++m_nPos;
            return true;
        }
        while (true) {
            // The item is added first and filled in place; the reference stays valid because
            // deeper calls grow only the item's own vectors.
            v.aItems.emplace_back();
            SkipWs();
            if (!ReadValue(v.aItems.back(), nDepth + 1))
                return false;
            SkipWs();
            if (Peek() == ']') {
                ++m_nPos;
                return true;
            }
            if (Peek() != ',')
                return Fail("expected , or ]");
            ++m_nPos;
        }
    }

    bool Object(Value& v, int nDepth)
    {
        v.type = Value::Type::Object;
        ++m_nPos;
        SkipWs();
        if (Peek() == '}') {
            ++m_nPos;
            return true;
        }
        while (true) {
            SkipWs();
            std::string strKey;
            if (Peek() != '"')
                return Fail("expected key");
            if (!String(strKey))
                return false;
            if (v.Find(strKey))
                return Fail("duplicate key");
            SkipWs();
            if (Peek() != ':')
                return Fail("expected :");
            ++m_nPos;
            SkipWs();
            v.aMembers.emplace_back(std::move(strKey), Value{});
            if (!ReadValue(v.aMembers.back().second, nDepth + 1))
                return false;
            SkipWs();
            if (Peek() == '}') {
                ++m_nPos;
                return true;
            }
            if (Peek() != ',')
                return Fail("expected , or }");
            ++m_nPos;
        }
    }

    std::string_view m_svText;
    std::size_t m_nPos = 0;
    std::string m_strError;
};

} // namespace

// Gives nullptr for a value that is no object too, since its aMembers is empty. The pointer lasts
// only as long as the Value is left unchanged.
const Value* Value::Find(std::string_view svKey) const
{
    for (const auto& m : aMembers) {
        if (m.first == svKey)
            return &m.second;
    }
    return nullptr;
}

const Value& Value::At(std::string_view svKey) const
{
    const Value* v = Find(svKey);
    if (!v)
        throw std::out_of_range("missing key " + std::string(svKey));
    return *v;
}

const Value& Value::At(std::size_t nIndex) const
{
    if (type != Type::Array || nIndex >= aItems.size())
        throw std::out_of_range("bad index");
    return aItems[nIndex];
}

long long Value::AsInt() const
{
    if (type != Type::Number)
        throw std::out_of_range("not a number");
    // stoll stops at the first character that is not part of an integer, so "1.5e-3" gives 1; a
    // number too large for long long throws std::out_of_range as well.
    return std::stoll(strText);
}

const std::string& Value::AsString() const
{
    if (type != Type::String)
        throw std::out_of_range("not a string");
    return strText;
}

// pstrError may be null, and is written only when the result is empty.
std::optional<Value> Parse(std::string_view svText, std::string* pstrError)
{
    return CReader(svText).Document(pstrError);
}

} // namespace JSONCHECK
