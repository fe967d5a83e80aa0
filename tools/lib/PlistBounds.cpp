#include "PlistBounds.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Plist.h"

namespace PlistBounds {

namespace {

const std::string_view binaryMagic = "bplist";
const std::size_t trailerSize = 32;

// Object markers of the binary format: the high nibble is the kind, the
// low one a size or count (0xf: the count follows as an integer object).
const unsigned markerInteger = 0x1;
const unsigned markerData = 0x4;
const unsigned markerAscii = 0x5;
const unsigned markerUtf16 = 0x6;
const unsigned markerUtf8 = 0x7;
const unsigned markerArray = 0xa;
const unsigned markerOrderedSet = 0xb;
const unsigned markerSet = 0xc;
const unsigned markerDict = 0xd;
const unsigned countFollows = 0xf;
// A UTF-16 unit becomes up to three bytes of UTF-8.
const std::uint64_t utf8PerUtf16Unit = 3;

// The value model's own words for it.
std::string deeper() { return Plist::unreadable(true).problem(); }

std::string tooMany(const Limits& limits, const char* counted) {
    return "more than " + std::to_string(limits.values) + " values" + counted;
}

std::string tooMuchText(const Limits& limits, const char* counted) {
    return "more than " + std::to_string(limits.textBytes >> 20) + " MiB of text and data" + counted;
}

std::string tooDeepInAll(const Limits& limits, const char* counted) {
    return "more than " + std::to_string(limits.nestingSum) + " levels of nesting summed over its values" +
           counted;
}

std::string tooMuchUnescaping(const Limits& limits, const char* counted) {
    return "more than " + std::to_string(limits.unescapeWork >> 20) +
           " Mi escaped characters times the lengths of their strings" + counted;
}

// The bounds of what reading and writing cost, once the walk has found the
// list within the bounds of its size: a list of too many values says so
// first, as that is what makes it costly.
std::string costs(const Limits& limits, std::uint64_t nesting, std::uint64_t unescaping,
                  const char* counted) {
    if (nesting > limits.nestingSum) {
        return tooDeepInAll(limits, counted);
    }
    if (unescaping > limits.unescapeWork) {
        return tooMuchUnescaping(limits, counted);
    }
    return "";
}

const char sharedCounted[] = " once each use of a shared value is counted";

// The characters of `text` that the XML form spells as references.
std::uint64_t escapedIn(std::string_view text) {
    return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return c == '&' || c == '<' || c == '>';
    }));
}

// What resolving the references of one string costs libplist's XML
// reader: each moves the rest of the string.
std::uint64_t unescapeWork(std::uint64_t references, std::uint64_t length) {
    return references * length;
}

class BinaryWalk {
public:
    BinaryWalk(std::string_view bytes, const Limits& limits) : b(bytes), limits(limits) {}

    std::string run() {
        if (b.size() < binaryMagic.size() + trailerSize) {
            return "";
        }
        const std::size_t trailer = b.size() - trailerSize;
        offsetSize = byteAt(trailer + 6);
        refSize = byteAt(trailer + 7);
        objects = number(trailer + 8, 8).value_or(0);
        const std::uint64_t top = number(trailer + 16, 8).value_or(0);
        offsetTable = number(trailer + 24, 8).value_or(0);

        std::vector<Item> stack{{top, 0}};
        std::uint64_t visits = 0;
        std::uint64_t text = 0;
        std::uint64_t nesting = 0;
        std::uint64_t unescaping = 0;
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            if (item.depth > Plist::maxDepth) {
                return deeper();
            }
            ++visits;
            nesting += item.depth;
            const std::optional<std::uint64_t> at = objectOffset(item.object);
            if (!at) {
                continue;
            }
            const unsigned marker = byteAt(*at);
            const unsigned kind = marker >> 4;
            std::uint64_t start = *at + 1;
            const std::uint64_t count = countOf(marker & 0xf, start);
            const std::uint64_t left = b.size() - std::min<std::uint64_t>(start, b.size());
            const std::string_view body = b.substr(std::min<std::uint64_t>(start, b.size()));
            switch (kind) {
            case markerData:
                text += std::min(count, left);
                break;
            case markerAscii:
            case markerUtf8: {
                // Scanned once per use: the text bound bounds the scanning.
                const std::uint64_t length = std::min(count, left);
                text += length;
                if (text <= limits.textBytes) {
                    unescaping += unescapeWork(escapedIn(body.substr(0, length)), length);
                }
                break;
            }
            case markerUtf16: {
                const std::uint64_t units = std::min(count, left / 2);
                text += units * utf8PerUtf16Unit;
                if (text <= limits.textBytes) {
                    std::uint64_t escaped = 0;
                    for (std::uint64_t i = 0; i < units; ++i) {
                        // Big-endian units: the high byte 0, the low one the character.
                        escaped += body[2 * i] == 0 && escapedIn(body.substr(2 * i + 1, 1));
                    }
                    unescaping += unescapeWork(escaped, units * utf8PerUtf16Unit);
                }
                break;
            }
            case markerArray:
            case markerOrderedSet:
            case markerSet:
            case markerDict: {
                const std::uint64_t refs = kind == markerDict ? 2 * std::min(count, left) : count;
                const std::uint64_t n = refSize ? std::min(refs, left / refSize) : 0;
                if (visits + stack.size() + n > limits.values) {
                    return tooMany(limits, sharedCounted);
                }
                for (std::uint64_t i = 0; i < n; ++i) {
                    stack.push_back(Item{*number(start + i * refSize, refSize), item.depth + 1});
                }
                break;
            }
            default:
                break;
            }
            if (text > limits.textBytes) {
                return tooMuchText(limits, sharedCounted);
            }
        }
        return costs(limits, nesting, unescaping, sharedCounted);
    }

private:
    struct Item {
        std::uint64_t object;
        unsigned depth;
    };

    unsigned byteAt(std::uint64_t at) const {
        return at < b.size() ? static_cast<unsigned char>(b[at]) : 0;
    }

    // The big-endian number of `size` bytes (1 to 8) at `at`, if it fits.
    std::optional<std::uint64_t> number(std::uint64_t at, unsigned size) const {
        if (size < 1 || size > 8 || at > b.size() || size > b.size() - at) {
            return std::nullopt;
        }
        std::uint64_t n = 0;
        for (unsigned i = 0; i < size; ++i) {
            n = n << 8 | static_cast<unsigned char>(b[at + i]);
        }
        return n;
    }

    std::optional<std::uint64_t> objectOffset(std::uint64_t object) const {
        if (object >= objects || offsetSize == 0 || offsetTable > b.size() ||
            object > (b.size() - offsetTable) / offsetSize) {
            return std::nullopt;
        }
        const auto at = number(offsetTable + object * offsetSize, offsetSize);
        if (!at || *at >= b.size()) {
            return std::nullopt;
        }
        return at;
    }

    // The count in a marker's low nibble, or the integer object after it;
    // moves `start` past that integer.  0 when it cannot be read.
    std::uint64_t countOf(unsigned nibble, std::uint64_t& start) const {
        if (nibble != countFollows) {
            return nibble;
        }
        const unsigned marker = byteAt(start);
        if (marker >> 4 != markerInteger || (marker & 0xf) > 3) {
            return 0;
        }
        const unsigned size = 1u << (marker & 0xf);
        const std::optional<std::uint64_t> n = number(start + 1, size);
        start += 1 + size;
        return n.value_or(0);
    }

    const std::string_view b;
    const Limits& limits;
    unsigned offsetSize = 0;
    unsigned refSize = 0;
    std::uint64_t objects = 0;
    std::uint64_t offsetTable = 0;
};

// The end of the markup that begins at `at` with `open`, just past
// `close`; the end of the text when it never closes.
std::size_t skipPast(std::string_view xml, std::size_t at, std::string_view close) {
    const std::size_t end = xml.find(close, at);
    return end == std::string_view::npos ? xml.size() : end + close.size();
}

std::string walkXml(std::string_view xml, const Limits& limits) {
    // The <plist> element and a leaf around the containers' depth.
    const unsigned maxElementDepth = Plist::maxDepth + 2;
    unsigned depth = 0;
    std::uint64_t elements = 0;
    std::uint64_t nesting = 0;
    std::uint64_t unescaping = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t textEnd = std::min(xml.find('<', at), xml.size());
        const std::string_view text = xml.substr(at, textEnd - at);
        unescaping += unescapeWork(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '&')),
                                   text.size());
        at = textEnd;
        if (at == xml.size()) {
            break;
        }
        const std::string_view rest = xml.substr(at);
        if (rest.substr(0, 4) == "<!--") {
            at = skipPast(xml, at + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            at = skipPast(xml, at + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            at = skipPast(xml, at + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            at = skipPast(xml, at + 2, ">");
        } else if (rest.substr(0, 2) == "</") {
            if (depth > 0) {
                --depth;
            }
            at = skipPast(xml, at + 2, ">");
        } else {
            // Attribute values may hold '>'.
            char quote = 0;
            std::size_t end = at + 1;
            for (; end < xml.size() && (quote || xml[end] != '>'); ++end) {
                if (quote ? xml[end] == quote : xml[end] == '"' || xml[end] == '\'') {
                    quote = quote ? 0 : xml[end];
                }
            }
            if (++elements > limits.values + 1) {
                return tooMany(limits, "");
            }
            nesting += depth;
            if (end >= xml.size() || xml[end - 1] != '/') {
                if (++depth > maxElementDepth) {
                    return deeper();
                }
            }
            at = std::min(end + 1, xml.size());
        }
    }
    return costs(limits, nesting, unescaping, "");
}

} // namespace

std::string check(std::string_view bytes, const Limits& limits) {
    if (bytes.size() > limits.fileBytes) {
        return "larger than " + std::to_string(limits.fileBytes >> 20) + " MiB";
    }
    if (bytes.substr(0, binaryMagic.size()) == binaryMagic) {
        return BinaryWalk(bytes, limits).run();
    }
    return walkXml(bytes, limits);
}

} // namespace PlistBounds
