#include "Utf8.h"

namespace {

// The length of the UTF-8 sequence that starts at `i`, or 0 when the bytes
// there are not one (a stray continuation byte, a cut or overlong sequence,
// a surrogate, a code point past U+10FFFF).
std::size_t sequenceAt(const std::string& text, std::size_t i) {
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

namespace Utf8 {

std::string valid(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            result += text[i++];
            continue;
        }
        const std::size_t length = sequenceAt(text, i);
        if (length == 0) {
            result += static_cast<char>(0xc0 | (byte >> 6));
            result += static_cast<char>(0x80 | (byte & 0x3f));
            ++i;
        } else {
            result.append(text, i, length);
            i += length;
        }
    }
    return result;
}

} // namespace Utf8
