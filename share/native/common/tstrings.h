// Byte-string toolkit and the message builder `tstrings::any`.
//
// Every error message, log text and library or symbol name is composed in a
// `tstrings::any`.  The free functions work on byte strings and know nothing
// about encodings.  Only `unsafe_format` raises; the others fail only when
// memory runs out.
#ifndef TSTRINGS_H
#define TSTRINGS_H

#include <sstream>
#include <string>
#include <vector>

typedef std::vector<std::string> tstring_array;

namespace tstrings {

// Fixed underlying types: a caller's out-of-range value is well defined and
// falls back to the first behaviour.
enum CompareType : int { MatchCase = 0, FoldCase = 1 };
enum SplitType : int { KeepEmpty = 0, SkipEmpty = 1 };

// Joins [first, last) with `delim` between neighbours.
template <class It>
std::string join(It first, It last, const std::string& delim) {
    std::string result;
    for (It it = first; it != last; ++it) {
        if (it != first) {
            result += delim;
        }
        result += *it;
    }
    return result;
}

// Appends the tokens of `str` to `out`; an empty text or delimiter appends
// nothing.
void split(tstring_array& out, const std::string& str,
           const std::string& delim, SplitType st = KeepEmpty);

// Replaces every occurrence of `search`, left to right, never rescanning the
// inserted text.  Linear in the size of the result.
std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement);

std::string trim(const std::string& str, const std::string& whitespace);
std::string toLower(const std::string& str);
bool equals(const std::string& a, const std::string& b,
            CompareType ct = MatchCase);
bool startsWith(const std::string& str, const std::string& prefix,
                CompareType ct = MatchCase);
bool endsWith(const std::string& str, const std::string& suffix,
              CompareType ct = MatchCase);

// printf into a string.  Raises std::invalid_argument for a null format and
// a VtError when the formatter itself reports an error.
std::string unsafe_format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Message builder: one string stream, appended to with `<<`, read with
// `str()`.  Not copied; passed on by reference.
class any {
public:
    any() = default;
    // Implicit, so that an operation taking a message or a name accepts a
    // literal or a string as readily as a composed builder.
    any(const std::string& s) { data << s; }
    any(const char* s) { data << s; }
    any(const any&) = delete;
    any& operator=(const any&) = delete;

    template <class T>
    any& operator<<(const T& v) {
        data << v;
        return *this;
    }

    std::string str() const { return data.str(); }
    operator std::string() const { return str(); }

private:
    std::ostringstream data;
};

} // namespace tstrings

#endif
