// The bounds on what a property list becomes once read, checked from its
// bytes: lists that share objects, nest deeply or hold too many values are
// refused by the bounds and by the reader, without either building them;
// lists just within the bounds pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BinaryPlist.h"
#include "Plist.h"
#include "PlistBounds.h"

using testsupport::binaryPlist;
using testsupport::bplistArray;
using testsupport::bplistMarker;
using testsupport::bplistSharedTwice;
using testsupport::bplistChain;
using testsupport::xmlPlistChain;

namespace {

// One array of `count` uses of the same true.
std::string binaryWide(std::uint64_t count) {
    return binaryPlist({"\x09", bplistArray(std::vector<std::uint64_t>(count, 0), 4)}, 4);
}

std::string xmlWide(std::uint64_t count) {
    std::string xml = "<plist version=\"1.0\"><array>";
    for (std::uint64_t i = 0; i < count; ++i) {
        xml += "<true/>";
    }
    return xml + "</array></plist>";
}

// A string of `size` bytes used `uses` times.
std::string sharedText(std::uint64_t size, std::uint64_t uses) {
    return binaryPlist({bplistMarker(0x5, size) + std::string(size, 'x'),
                        bplistArray(std::vector<std::uint64_t>(uses, 0), 1)},
                       1);
}

// `uses` uses of one true, inside arrays `levels` deep: the nesting summed
// over the values grows with both.
std::string binaryDeepWide(std::uint64_t uses, unsigned levels) {
    std::vector<std::string> objects{"\x09", bplistArray(std::vector<std::uint64_t>(uses, 0), 2)};
    for (unsigned i = 1; i < levels; ++i) {
        objects.push_back(bplistArray({objects.size() - 1}, 2));
    }
    return binaryPlist(objects, 2);
}

// One string of `size` bytes, every one of them escaped in XML, used `uses`
// times.
std::string sharedEscapes(std::uint64_t size, std::uint64_t uses) {
    return binaryPlist({bplistMarker(0x5, size) + std::string(size, '<'),
                        bplistArray(std::vector<std::uint64_t>(uses, 0), 1)},
                       1);
}

std::string repeated(const std::string& unit, unsigned times) {
    std::string text;
    for (unsigned i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

std::string xmlString(const std::string& text) {
    return "<plist version=\"1.0\"><string>" + text + "</string></plist>";
}

std::string xmlDeepWide(std::uint64_t uses, unsigned levels) {
    std::string xml = "<plist version=\"1.0\">";
    for (unsigned i = 0; i < levels; ++i) {
        xml += "<array>";
    }
    for (std::uint64_t i = 0; i < uses; ++i) {
        xml += "<true/>";
    }
    for (unsigned i = 0; i < levels; ++i) {
        xml += "</array>";
    }
    return xml + "</plist>";
}

TEST(PlistBounds, RefusesWhatWouldGrowPastABoundBeforeReadingIt) {
    const char* const shared = " once each use of a shared value is counted";
    const std::uint64_t many = PlistBounds::maxValues;
    const struct {
        const char* name;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"binary, shared 40 levels deep", bplistSharedTwice(40),
         std::string("more than 20000 values") + shared},
        {"binary, an array holding itself", binaryPlist({bplistArray({0}, 1)}, 1),
         "nests deeper than 256 levels"},
        {"binary, 20000 levels", bplistChain(20000), "nests deeper than 256 levels"},
        {"binary, 257 levels", bplistChain(Plist::maxDepth + 1), "nests deeper than 256 levels"},
        {"binary, 256 levels", bplistChain(Plist::maxDepth), ""},
        {"binary, as many values as allowed", binaryWide(many - 1), ""},
        {"binary, one value more", binaryWide(many), std::string("more than 20000 values") + shared},
        {"binary, a 64 KiB string used 17 times", sharedText(1 << 16, 17),
         std::string("more than 1 MiB of text and data") + shared},
        {"binary, a 64 KiB string used 16 times", sharedText(1 << 16, 16), ""},
        {"binary, 1000 values 200 levels deep", binaryDeepWide(1000, 200),
         std::string("more than 200000 levels of nesting summed over its values") + shared},
        {"binary, 1000 values 180 levels deep", binaryDeepWide(1000, 180), ""},
        {"binary, 2048 escaped characters used 5 times", sharedEscapes(2048, 5),
         std::string("more than 16 Mi escaped characters times the lengths of their strings") + shared},
        {"binary, 2048 escaped characters used 4 times", sharedEscapes(2048, 4), ""},
        {"binary, 1 MiB of text without escapes", sharedText(1 << 20, 1), ""},
        {"binary, references past the objects", binaryPlist({bplistArray({7, 9}, 1)}, 1), ""},
        {"XML, 200000 levels", xmlPlistChain(200000), "nests deeper than 256 levels"},
        {"XML, 257 levels", xmlPlistChain(Plist::maxDepth + 1), "nests deeper than 256 levels"},
        {"XML, 256 levels behind a comment", xmlPlistChain(Plist::maxDepth), ""},
        {"XML, as many values as allowed", xmlWide(many - 1), ""},
        {"XML, one value more", xmlWide(many), "more than 20000 values"},
        {"XML, 1000 values 200 levels deep", xmlDeepWide(1000, 200),
         "more than 200000 levels of nesting summed over its values"},
        {"XML, 1000 values 180 levels deep", xmlDeepWide(1000, 180), ""},
        {"XML, a string of 2049 references", xmlString(repeated("&lt;", 2049)),
         "more than 16 Mi escaped characters times the lengths of their strings"},
        {"XML, a string of 2048 references", xmlString(repeated("&lt;", 2048)), ""},
        {"larger than the text bound", std::string((16 << 20) + 1, ' '), "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.problem, PlistBounds::check(c.bytes));
        if (!c.problem.empty()) {
            EXPECT_FALSE(Plist::parse(c.bytes));
        }
    }
    // Within the bounds the reader takes the lists the walk measured.
    EXPECT_TRUE(Plist::parse(bplistChain(Plist::maxDepth)));
    EXPECT_TRUE(Plist::parse(xmlPlistChain(Plist::maxDepth)));
    EXPECT_TRUE(Plist::parse(bplistSharedTwice(10)));
}

} // namespace
