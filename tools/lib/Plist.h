// Property lists: a value model of their kinds, read from the bytes of an
// XML or binary property list and written as XML.
//
// The reading and writing are the platform's own (CoreFoundation on macOS,
// libplist elsewhere); this module only holds the model.  `parse` never
// raises (Outcome.h): bytes that are not a property list give no value and
// the reason "is not a property list"; one nested deeper than `maxDepth`,
// "nests deeper than 256 levels"; one past the other bounds of
// PlistBounds.h (too many values or too much text once shared values are
// expanded), the bound it passes.  The bounds are checked before the
// platform's reader sees the bytes.  A dictionary keeps its keys in the order the
// reader gives them, which is not part of the contract; `find` looks a key
// up.  Integers are signed 64-bit; a date is seconds since 2001-01-01 UTC;
// data and strings hold their bytes (strings as UTF-8).  `writeXml` gives
// a whole XML document with its header; a dictionary's keys may come out
// sorted.
#ifndef PLIST_H
#define PLIST_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Outcome.h"
#include "PlistBounds.h"

namespace Plist {

enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dict };

// Deeper containers than this are refused rather than walked.
const unsigned maxDepth = 256;

struct Value {
    Kind kind = Kind::String;
    std::string bytes;            // String (UTF-8), Data
    std::int64_t integer = 0;     // Integer
    double real = 0;              // Real, Date
    bool boolean = false;         // Boolean
    std::vector<Value> items;     // Array
    std::vector<std::pair<std::string, Value>> entries;   // Dict

    static Value string(std::string text);
    static Value integerValue(std::int64_t n);
    static Value realValue(double x);
    static Value booleanValue(bool b);
    static Value date(double secondsSince2001);
    static Value data(std::string bytes);
    static Value array(std::vector<Value> items = {});
    static Value dict(std::vector<std::pair<std::string, Value>> entries = {});

    // The value of `key` in a Dict; null when absent or not a Dict.
    const Value* find(std::string_view key) const;
    // The text of `key` when it is a String; null otherwise.
    const std::string* findString(std::string_view key) const;
    // Sets `key` of a Dict, replacing an earlier value.
    void set(const std::string& key, Value value);
};

bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }

// Reads an XML or binary property list (platform part), within `limits`.
Outcome<Value> parse(std::string_view bytes, const PlistBounds::Limits& limits = {});

// What `parse` gives for bytes it cannot read, for the platform parts.
Outcome<Value> unreadable(bool tooDeep);

// The value as an XML property list document (platform part).  No
// character that XML 1.0 forbids is ever written in strings and keys: a
// control character but tab, line feed and carriage return, U+FFFE,
// U+FFFF and each byte that is not part of UTF-8 become U+FFFD.  Callers
// refuse such texts before (PlistText in the bundle maker); this only
// keeps the document XML whatever reaches it.
std::string writeXml(const Value& value);

// `text` with what XML 1.0 forbids replaced as `writeXml` does (for the
// platform parts).
std::string xmlText(std::string_view text);

} // namespace Plist

#endif
