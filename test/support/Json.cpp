#include "Json.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text(text) {}

    Json document() {
        Json value = parseValue();
        skipBlanks();
        if (pos != text.size()) {
            fail("text after the value");
        }
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos));
    }

    void skipBlanks() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' ||
                                     text[pos] == '\r' || text[pos] == '\t')) {
            ++pos;
        }
    }

    bool take(char c) {
        skipBlanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!take(c)) {
            fail(std::string("'") + c + "' expected");
        }
    }

    bool takeWord(const char* word) {
        const std::string w = word;
        if (text.compare(pos, w.size(), w) == 0) {
            pos += w.size();
            return true;
        }
        return false;
    }

    Json parseValue() {
        skipBlanks();
        Json value;
        if (pos >= text.size()) {
            fail("value expected");
        }
        const char c = text[pos];
        if (c == '{') {
            value.type = Json::Object;
            ++pos;
            if (!take('}')) {
                do {
                    skipBlanks();
                    std::string key = parseString();
                    expect(':');
                    value.object.emplace_back(key, parseValue());
                } while (take(','));
                expect('}');
            }
        } else if (c == '[') {
            value.type = Json::Array;
            ++pos;
            if (!take(']')) {
                do {
                    value.array.push_back(parseValue());
                } while (take(','));
                expect(']');
            }
        } else if (c == '"') {
            value.type = Json::String;
            value.string = parseString();
        } else if (takeWord("true") || takeWord("false")) {
            value.type = Json::Bool;
            value.boolean = c == 't';
        } else if (takeWord("null")) {
            value.type = Json::Null;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value.type = Json::Number;
            const std::string::size_type start = pos;
            ++pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                ++pos;
            }
            value.number = std::stoll(text.substr(start, pos - start));
        } else {
            fail("value expected");
        }
        return value;
    }

    std::string parseString() {
        if (pos >= text.size() || text[pos] != '"') {
            fail("string expected");
        }
        ++pos;
        std::string out;
        for (;;) {
            if (pos >= text.size()) {
                fail("unterminated string");
            }
            const unsigned char c = static_cast<unsigned char>(text[pos++]);
            if (c == '"') {
                return out;
            }
            if (c < 0x20) {
                fail("control byte in a string");
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos >= text.size()) {
                fail("unterminated escape");
            }
            const char e = text[pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': appendCodePoint(out); break;
            default: fail("unknown escape");
            }
        }
    }

    void appendCodePoint(std::string& out) {
        if (pos + 4 > text.size()) {
            fail("short \\u escape");
        }
        const std::string hex = text.substr(pos, 4);
        char* end = nullptr;
        const long code = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 4) {
            fail("bad \\u escape");
        }
        pos += 4;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    const std::string& text;
    std::string::size_type pos = 0;
};

} // namespace

const Json& Json::operator[](const std::string& key) const {
    for (const auto& member : object) {
        if (member.first == key) {
            return member.second;
        }
    }
    throw std::runtime_error("JSON: no member \"" + key + "\"");
}

std::vector<std::string> Json::strings() const {
    std::vector<std::string> result;
    for (const Json& element : array) {
        if (element.type != String) {
            throw std::runtime_error("JSON: not an array of strings");
        }
        result.push_back(element.string);
    }
    return result;
}

Json parseJson(const std::string& text) { return Parser(text).document(); }

} // namespace testsupport
