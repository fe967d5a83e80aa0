// Byte-string toolkit and the message builder `tstrings::any`.
//
// Every error message, log text and library or symbol name is composed in a
// `tstrings::any`.  The free functions work on byte strings and know nothing
// about encodings.  Only `unsafe_format` raises; the others fail only when
// memory runs out.
#ifndef TSTRINGS_H
#define TSTRINGS_H

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

typedef std::vector<std::string> tstring_array;

namespace tstrings {

// Fixed underlying types, so that a caller's out-of-range value is well
// defined: it compares as MatchCase and splits as SkipEmpty (only KeepEmpty
// keeps empty tokens).
enum CompareType : int { MatchCase = 0, FoldCase = 1 };
enum SplitType : int { KeepEmpty = 0, SkipEmpty = 1 };

namespace detail {
inline std::string::size_type textSize(const std::string& s) { return s.size(); }
inline std::string::size_type textSize(const char* s) {
    return std::char_traits<char>::length(s);
}
inline std::string::size_type textSize(char) { return 1; }
} // namespace detail

// Joins [first, last) with `delim` between neighbours.
template <class It>
std::string join(It first, It last, const std::string& delim) {
    std::string::size_type size = 0;
    for (It it = first; it != last; ++it) {
        size += (it != first ? delim.size() : 0) + detail::textSize(*it);
    }
    std::string result;
    result.reserve(size);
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
// The same for a caller that has found the first occurrence already, at
// `first`.
std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement, std::string::size_type first);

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

// Message builder: a string appended to with `<<`, read with `str()`.  It
// formats as a default-formatted output stream does, without the stream's
// locale machinery: integers in decimal, `char` as the character, `bool` as
// 1 or 0, floating-point numbers as "%g" does, and any pointer but one to
// `char` as "0x" and lower-case hex digits.  Not copied; passed on by
// reference.
class any {
public:
    any() = default;
    // Implicit, so that an operation taking a message or a name accepts a
    // literal or a string as readily as a composed builder.
    any(const std::string& s) : data(s) {}
    any(const char* s) : data(s ? s : "") {}
    any(const any&) = delete;
    any& operator=(const any&) = delete;

    any& operator<<(const std::string& v) {
        data += v;
        return *this;
    }
    // A null pointer adds nothing.
    any& operator<<(const char* v) {
        if (v) {
            data += v;
        }
        return *this;
    }
    any& operator<<(char v) {
        data += v;
        return *this;
    }
    any& operator<<(signed char v) { return *this << static_cast<char>(v); }
    any& operator<<(unsigned char v) { return *this << static_cast<char>(v); }
    any& operator<<(bool v) { return *this << (v ? '1' : '0'); }
    any& operator<<(double v);
    any& operator<<(const void* v);

    template <class T, typename std::enable_if<std::is_integral<T>::value ||
                                                   std::is_enum<T>::value,
                                               int>::type = 0>
    any& operator<<(T v) {
        typedef typename std::conditional<
            std::is_enum<T>::value, std::underlying_type<T>,
            std::common_type<T>>::type::type Integer;
        const Integer n = static_cast<Integer>(v);
        if (isNegative(n, std::is_signed<Integer>())) {
            data += '-';
            // Two's complement: the magnitude of the lowest value fits.
            appendDecimal(0 - static_cast<unsigned long long>(n));
        } else {
            appendDecimal(static_cast<unsigned long long>(n));
        }
        return *this;
    }

    template <class T, typename std::enable_if<
                           !std::is_same<typename std::remove_cv<T>::type, char>::value,
                           int>::type = 0>
    any& operator<<(T* v) {
        return *this << static_cast<const void*>(v);
    }

    const std::string& str() const& { return data; }
    // A builder about to go hands its text over without a copy.
    std::string str() && { return std::move(data); }
    operator std::string() const { return data; }

private:
    template <class Integer>
    static bool isNegative(Integer n, std::true_type) {
        return n < 0;
    }
    template <class Integer>
    static bool isNegative(Integer, std::false_type) {
        return false;
    }
    void appendDecimal(unsigned long long n);

    std::string data;
};

} // namespace tstrings

#endif
