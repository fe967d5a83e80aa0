#include "VisibleText.h"

#include <cstdio>

#include "Utf8.h"

namespace {

// CR, LF and tab as in C, and when `quote` (which also puts the text
// between double quotes) the backslash and double quote too; the other
// bytes below 0x20, and 0x7f when `escapeDelete`, in `controlFormat`.
std::string escaped(const std::string& text, const char* controlFormat, bool escapeDelete,
                    bool quote = true) {
    std::string out = quote ? "\"" : "";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += quote ? "\\\\" : "\\"; break;
        case '"': out += quote ? "\\\"" : "\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || (escapeDelete && byte == 0x7f)) {
                char buf[8];
                std::snprintf(buf, sizeof buf, controlFormat, byte);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return quote ? out + "\"" : out;
}

} // namespace

namespace VisibleText {

std::string quoted(const std::string& text) { return escaped(text, "\\x%02x", true); }

std::string inLine(const std::string& text) { return escaped(text, "\\x%02x", true, false); }

std::string json(const std::string& text) {
    // JSON text must be Unicode.
    return escaped(Utf8::valid(text), "\\u%04x", false);
}

} // namespace VisibleText
