// How big a property list would become once read, worked out from its
// bytes before any reader builds a tree of them.
//
// The platform readers build the whole tree first, recursively, and
// libplist frees it recursively too: a list nested 200,000 levels deep
// overflows the stack in the reader.  A binary list may name one object
// from many places, so 126 bytes whose arrays each hold the previous one
// twice become 2^40 values once the tree (or its XML, or the value model)
// spells every use out.  `check` walks the bytes first, without building
// anything, and bounds:
//   - the nesting depth, at Plist::maxDepth, the bound the value model has
//     always applied (a bundle's Info.plist or entitlements nest 3 or 4
//     levels deep);
//   - the values counted once per use (dictionary keys included), at
//     maxValues: a large Info.plist with many document types holds a few
//     thousand, entitlements a few dozen;
//   - the bytes of text and data counted once per use, at maxTextBytes;
//   - the nesting summed over the values counted once per use, at
//     maxNestingSum: the XML writer indents each value by its depth, and
//     under the sanitizers the fuzzers run with, each tab costs about as
//     much as a value (a large Info.plist: a few thousand values, 3 to 5
//     levels each);
//   - the characters the XML form escapes ("&", "<", ">"), each weighed by
//     the length of the string holding it, at maxUnescapeWork: libplist's
//     XML reader moves the rest of a string for every reference it
//     resolves, so that one 2 MB string of "&amp;" takes seconds (a real
//     string holds a handful);
//   - and the file itself at maxFileBytes.
// Within the bounds the tree and any XML written from it stay below about
// 8 MB, however the bytes share objects, reading them back takes well under
// a second, and the walk's own work is bounded by maxValues and
// maxTextBytes.
//
// A binary list (beginning "bplist") is walked from its top object through
// its object references, each use of an object counted again, with an
// explicit stack; what the walk cannot follow (an offset or reference
// outside the file) is counted as one value, since no reader can expand it
// either.  Anything else is taken as XML: its elements are counted, their
// nesting measured and summed, the references ("&...;") of each run of
// text weighed by its length, comments, CDATA, processing instructions and
// declarations skipped; the <plist> element and a leaf element add two
// levels to the depth of the containers.  Reads from memory; nothing
// raises.
#ifndef PLISTBOUNDS_H
#define PLISTBOUNDS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace PlistBounds {

const std::uint64_t maxValues = 20000;
const std::uint64_t maxTextBytes = 1 << 20;
const std::uint64_t maxNestingSum = 200000;
const std::uint64_t maxUnescapeWork = 16 << 20;
// Also the bound of an entitlements blob, read whole out of its binary.
const std::uint64_t maxFileBytes = 16 << 20;

// The bounds above, for lists whose size is their content's (a resource
// seal names every file of its bundle) and that set bounds of their own.
struct Limits {
    std::uint64_t values = maxValues;
    std::uint64_t textBytes = maxTextBytes;
    std::uint64_t nestingSum = maxNestingSum;
    std::uint64_t unescapeWork = maxUnescapeWork;
    std::uint64_t fileBytes = maxFileBytes;
};

// "" when `bytes` stay within the bounds; otherwise which bound they pass,
// one line such as "nests deeper than 256 levels".
std::string check(std::string_view bytes, const Limits& limits = Limits());

} // namespace PlistBounds

#endif
