// The small JSON reader of json.h (recursive descent).
#include "support/json.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testjson {

namespace {

// Turns JSON text into a tree of Value objects. The parser keeps a view of the text and one
// offset, i, that only moves forward; value() picks the kind from the next character and calls
// itself for fields and items. take() and expect() skip blanks first, while string_body() and
// hex4() read straight from i. parse() runs one value and refuses leftovers, and the lookups on
// Value answer a missing key with a default.
struct Parser {
    std::string_view s;
    size_t i = 0;

    [[noreturn]] void error(const char* what)
    {
        throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(i));
    }
    void blank()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // Consumes c only if it is the next non-blank character. On false just the blanks are gone, so
    // the caller can try another character.
    bool take(char c)
    {
        blank();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c)) error("unexpected character");
    }
    // The first byte tells the length and the others carry six bits each: 0x20AC takes the
    // three-byte branch and gives E2 82 AC.
    static void put_utf8(std::string& out, unsigned c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    unsigned hex4()
    {
        if (i + 4 > s.size()) error("short \\u escape");
        unsigned v = std::stoul(std::string(s.substr(i, 4)), nullptr, 16);
        i += 4;
        return v;
    }
    std::string string_body()
    {
        std::string out;
        for (;;) {
            if (i >= s.size()) error("unterminated string");
            char c = s[i++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) error("bad escape");
            char e = s[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned c1 = hex4();
                if (c1 >= 0xD800 && c1 < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                    i += 2;
                    unsigned c2 = hex4();
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                put_utf8(out, c1);
                break;
            }
            default: out += e; break;
            }
        }
    }
    Value value()
    {
        blank();
        if (i >= s.size()) error("unexpected end");
        Value v;
        char c = s[i];
        if (c == '{') {
            ++i;
            v.kind = Value::Kind::object;
            // The empty object must be caught here, since the loop below demands a key. For the
            // same reason a comma before the closing brace is an error.
            if (take('}')) return v;
            do {
                expect('"');
                std::string key = string_body();
                expect(':');
                // A repeated key keeps its last value.
                v.fields[key] = value();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i;
            v.kind = Value::Kind::array;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            ++i;
            v.kind = Value::Kind::string;
            v.text = string_body();
        } else if (s.substr(i, 4) == "true" || s.substr(i, 5) == "false") {
            // substr stops at the end of the text, so a cut-off word such as "tru" just compares
            // unequal.
            v.kind = Value::Kind::boolean;
            v.b = s[i] == 't';
            i += v.b ? 4 : 5;
        } else if (s.substr(i, 4) == "null") {
            i += 4;
        } else {
            size_t end = i;
            while (end < s.size() && std::string_view("+-0123456789.eE").find(s[end]) != std::string_view::npos)
                ++end;
            if (end == i) error("unexpected character");
            v.kind = Value::Kind::number;
            v.number = std::stod(std::string(s.substr(i, end - i)));
            i = end;
        }
        return v;
    }
};

} // namespace

// A missing key gives a shared null Value that lives as long as the program, so lookups can be
// chained: v["a"]["b"] is null even when "a" is absent or not an object.
const Value& Value::operator[](const std::string& key) const
{
    static const Value none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
}

// The fallback also covers a key that is present with another kind: a number is not turned into
// text.
std::string Value::str(const std::string& key, const std::string& fallback) const
{
    const Value& v = (*this)[key];
    return v.kind == Kind::string ? v.text : fallback;
}

double Value::num(const std::string& key, double fallback) const
{
    const Value& v = (*this)[key];
    return v.kind == Kind::number ? v.number : fallback;
}

Value parse(std::string_view text)
{
    Parser p{text};
    Value v = p.value();
    p.blank();
    // One value must fill the whole text: "1 2" fails here with i at 2.
    if (p.i != text.size()) p.error("trailing characters");
    return v;
}

Value parse_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The temporary string outlives the call, and the Value holds copies, so nothing points into
    // it afterwards.
    return parse(ss.str());
}

} // namespace testjson
