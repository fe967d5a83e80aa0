#include "VisibleText.h"

#include <cstdio>

namespace {

// Backslash, double quote, CR, LF and tab as in C; the other bytes below
// 0x20, and 0x7f when `escapeDelete`, in `controlFormat`.
std::string escaped(const std::string& text, const char* controlFormat, bool escapeDelete) {
    std::string out = "\"";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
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
    return out + "\"";
}

// The length of the UTF-8 sequence that starts at `i`, or 0 when the bytes
// there are not one (a stray continuation byte, a cut or overlong sequence,
// a surrogate, a code point past U+10FFFF).
std::size_t utf8SequenceAt(const std::string& text, std::size_t i) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned int cp;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
        cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        cp = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k != length; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xc0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    const unsigned int least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return 0;
    }
    return length;
}

} // namespace

namespace VisibleText {

std::string quoted(const std::string& text) { return escaped(text, "\\x%02x", true); }

std::string json(const std::string& text) {
    // JSON text must be Unicode: a byte that is not part of a UTF-8
    // sequence is written as the code point of the same number, \u00HH.
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            valid += text[i++];
            continue;
        }
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            valid += static_cast<char>(0xc0 | (byte >> 6));
            valid += static_cast<char>(0x80 | (byte & 0x3f));
            ++i;
        } else {
            valid.append(text, i, length);
            i += length;
        }
    }
    return escaped(valid, "\\u%04x", false);
}

} // namespace VisibleText
