// Binary property lists written object by object, for inputs no writer
// makes: objects shared by many references, reference cycles, chains
// thousands of levels deep.
#ifndef BINARYPLIST_H
#define BINARYPLIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `n` as a big-endian number of `size` bytes.
inline std::string bigEndian(std::uint64_t n, unsigned size) {
    std::string out(size, '\0');
    for (unsigned i = size; i-- > 0; n >>= 8) {
        out[i] = static_cast<char>(n & 0xff);
    }
    return out;
}

// The marker of an object of `kind` (its high nibble) holding `count`
// items or bytes, the count after it when it does not fit the nibble.
inline std::string bplistMarker(unsigned kind, std::uint64_t count) {
    if (count < 15) {
        return std::string(1, static_cast<char>(kind << 4 | count));
    }
    return std::string(1, static_cast<char>(kind << 4 | 0xf)) + "\x13" + bigEndian(count, 8);
}

// An array of the objects `refs`, references `refSize` bytes wide.
inline std::string bplistArray(const std::vector<std::uint64_t>& refs, unsigned refSize) {
    std::string out = bplistMarker(0xa, refs.size());
    for (const std::uint64_t ref : refs) {
        out += bigEndian(ref, refSize);
    }
    return out;
}

// A whole binary list of `objects` (each its encoded bytes), the last one
// the top object; offsets are 8 bytes wide.
inline std::string binaryPlist(const std::vector<std::string>& objects, unsigned refSize) {
    std::string out = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        offsets += bigEndian(out.size(), 8);
        out += object;
    }
    const std::uint64_t table = out.size();
    return out + offsets + std::string(6, '\0') + '\x08' + static_cast<char>(refSize) +
           bigEndian(objects.size(), 8) + bigEndian(objects.size() - 1, 8) + bigEndian(table, 8);
}

// Each array holds the one before it twice: 2^levels strings once
// expanded, from a few hundred bytes.
inline std::string bplistSharedTwice(unsigned levels) {
    std::vector<std::string> objects = {"\x51" "a"};
    for (unsigned i = 1; i <= levels; ++i) {
        objects.push_back(bplistArray({i - 1, i - 1}, 1));
    }
    return binaryPlist(objects, 1);
}

// Arrays in arrays, `levels` deep, around one string.
inline std::string bplistChain(unsigned levels) {
    std::vector<std::string> objects = {"\x51" "a"};
    for (unsigned i = 1; i <= levels; ++i) {
        objects.push_back(bplistArray({i - 1}, 4));
    }
    return binaryPlist(objects, 4);
}

// The same in XML, behind a comment that looks like a container.
inline std::string xmlPlistChain(unsigned levels) {
    std::string xml = "<?xml version=\"1.0\"?><!-- <array> --><plist version=\"1.0\">";
    for (unsigned i = 0; i < levels; ++i) {
        xml += "<array>";
    }
    xml += "<string>a</string>";
    for (unsigned i = 0; i < levels; ++i) {
        xml += "</array>";
    }
    return xml + "</plist>";
}

} // namespace testsupport

#endif
