#include "json_check.h"

#include <stdexcept>

#include "report/digits.h"

namespace JSONCHECK {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<Value> document(std::string* error)
    {
        Value v;
        skip_ws();
        bool ok = value(v, 0);
        skip_ws();
        if (ok && pos_ != s_.size())
            ok = fail("trailing text");
        if (!ok) {
            if (error)
                *error = error_ + " at offset " + std::to_string(pos_);
            return std::nullopt;
        }
        return v;
    }

private:
    bool fail(const char* why)
    {
        if (error_.empty())
            error_ = why;
        return false;
    }

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    void skip_ws()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) != word)
            return fail("bad literal");
        pos_ += word.size();
        return true;
    }

    bool value(Value& v, int depth)
    {
        if (depth > 200)
            return fail("nesting too deep");
        switch (peek()) {
        case '{':
            return object(v, depth);
        case '[':
            return array(v, depth);
        case '"':
            v.type = Value::Type::String;
            return string(v.text);
        case 't':
            v.type = Value::Type::Bool;
            v.boolean = true;
            return literal("true");
        case 'f':
            v.type = Value::Type::Bool;
            return literal("false");
        case 'n':
            return literal("null");
        default:
            v.type = Value::Type::Number;
            return number(v.text);
        }
    }

    bool digits()
    {
        std::size_t start = pos_;
        while (peek() >= '0' && peek() <= '9')
            ++pos_;
        return pos_ > start;
    }

    bool number(std::string& out)
    {
        std::size_t start = pos_;
        if (peek() == '-')
            ++pos_;
        if (peek() == '0')
            ++pos_;
        else if (!digits())
            return fail("bad number");
        if (peek() == '.') {
            ++pos_;
            if (!digits())
                return fail("bad fraction");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            if (!digits())
                return fail("bad exponent");
        }
        if (peek() >= '0' && peek() <= '9')
            return fail("leading zero");
        out.assign(s_.substr(start, pos_ - start));
        return true;
    }

    static void put_utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(unsigned& cp)
    {
        if (s_.size() - pos_ < 4)
            return fail("short \\u escape");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            int d = KAVRA::REPORT::hex_value_any_case(c);
            if (d < 0)
                return fail("bad \\u escape");
            cp = cp << 4 | static_cast<unsigned>(d);
        }
        return true;
    }

    bool unicode_escape(std::string& out)
    {
        unsigned cp = 0;
        if (!hex4(cp))
            return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail("unpaired low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (s_.substr(pos_, 2) != "\\u")
                return fail("unpaired high surrogate");
            pos_ += 2;
            if (!hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("unpaired high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(out, cp);
        return true;
    }

    bool escape(std::string& out)
    {
        char c = peek();
        ++pos_;
        switch (c) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return unicode_escape(out);
        default:
            return fail("bad escape");
        }
    }

    // Well-formed UTF-8 sequence copied to out, as in RFC 3629.
    bool utf8(std::string& out)
    {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
        unsigned char c = byte(pos_);
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || c > 0xF4 || s_.size() - pos_ < len)
            return fail("ill-formed UTF-8");
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
        if (byte(pos_ + 1) < lo || byte(pos_ + 1) > hi)
            return fail("ill-formed UTF-8");
        for (std::size_t k = 2; k < len; ++k) {
            if ((byte(pos_ + k) & 0xC0) != 0x80)
                return fail("ill-formed UTF-8");
        }
        out.append(s_.substr(pos_, len));
        pos_ += len;
        return true;
    }

    bool string(std::string& out)
    {
        ++pos_; // opening quote
        while (true) {
            if (at_end())
                return fail("unterminated string");
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return fail("raw control character in string");
            if (c == '\\') {
                ++pos_;
                if (!escape(out))
                    return false;
            } else if (c >= 0x80) {
                if (!utf8(out))
                    return false;
            } else {
                out += static_cast<char>(c);
                ++pos_;
            }
        }
    }

    bool array(Value& v, int depth)
    {
        v.type = Value::Type::Array;
        ++pos_;
        skip_ws();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            v.items.emplace_back();
            skip_ws();
            if (!value(v.items.back(), depth + 1))
                return false;
            skip_ws();
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (peek() != ',')
                return fail("expected , or ]");
            ++pos_;
        }
    }

    bool object(Value& v, int depth)
    {
        v.type = Value::Type::Object;
        ++pos_;
        skip_ws();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_ws();
            std::string key;
            if (peek() != '"')
                return fail("expected key");
            if (!string(key))
                return false;
            if (v.find(key))
                return fail("duplicate key");
            skip_ws();
            if (peek() != ':')
                return fail("expected :");
            ++pos_;
            skip_ws();
            v.members.emplace_back(std::move(key), Value{});
            if (!value(v.members.back().second, depth + 1))
                return false;
            skip_ws();
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (peek() != ',')
                return fail("expected , or }");
            ++pos_;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

} // namespace

const Value* Value::find(std::string_view key) const
{
    for (const auto& m : members) {
        if (m.first == key)
            return &m.second;
    }
    return nullptr;
}

const Value& Value::at(std::string_view key) const
{
    const Value* v = find(key);
    if (!v)
        throw std::out_of_range("missing key " + std::string(key));
    return *v;
}

const Value& Value::at(std::size_t index) const
{
    if (type != Type::Array || index >= items.size())
        throw std::out_of_range("bad index");
    return items[index];
}

long long Value::as_int() const
{
    if (type != Type::Number)
        throw std::out_of_range("not a number");
    return std::stoll(text);
}

const std::string& Value::as_string() const
{
    if (type != Type::String)
        throw std::out_of_range("not a string");
    return text;
}

std::optional<Value> parse(std::string_view text, std::string* error) { return Reader(text).document(error); }

} // namespace JSONCHECK
