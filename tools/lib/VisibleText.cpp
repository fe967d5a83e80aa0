#include "VisibleText.h"

#include <cstdio>

namespace {

// CR, LF and tab as in C, and when `quote` (which also puts the text
// between double quotes) the backslash and double quote too; the other
// bytes below 0x20, and 0x7f, as \xHH.
std::string escaped(const std::string& text, bool quote) {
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
            if (byte < 0x20 || byte == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", byte);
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

std::string quoted(const std::string& text) { return escaped(text, true); }

std::string inLine(const std::string& text) { return escaped(text, false); }

} // namespace VisibleText
