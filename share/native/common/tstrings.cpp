#include "tstrings.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "VtError.h"

namespace tstrings {

void split(tstring_array& out, const std::string& str,
           const std::string& delim, SplitType st) {
    if (str.empty() || delim.empty()) {
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type pos = str.find(delim, start);
        const std::string::size_type end =
            pos == std::string::npos ? str.size() : pos;
        if (st == KeepEmpty || end != start) {
            out.push_back(str.substr(start, end - start));
        }
        if (pos == std::string::npos) {
            return;
        }
        start = pos + delim.size();
    }
}

std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement) {
    if (search.empty()) {
        return str;
    }
    const std::string::size_type first = str.find(search);
    if (first == std::string::npos) {
        return str;
    }
    return replace(str, search, replacement, first);
}

std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement, std::string::size_type first) {
    if (search.empty() || first >= str.size() ||
        str.compare(first, search.size(), search) != 0) {
        // Nothing to replace at `first`: the plain form decides, and an
        // empty search string changes nothing.
        return replace(str, search, replacement);
    }
    std::string::size_type pos = first;
    std::string result;
    // Room for one replacement; more occurrences grow it geometrically.
    result.reserve(str.size() - search.size() + replacement.size());
    std::string::size_type start = 0;
    do {
        result.append(str, start, pos - start);
        result += replacement;
        start = pos + search.size();
        pos = str.find(search, start);
    } while (pos != std::string::npos);
    result.append(str, start, std::string::npos);
    return result;
}

std::string trim(const std::string& str, const std::string& whitespace) {
    if (whitespace.empty()) {
        return str;
    }
    const std::string::size_type first = str.find_first_not_of(whitespace);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = str.find_last_not_of(whitespace);
    return str.substr(first, last - first + 1);
}

std::string toLower(const std::string& str) {
    std::string result = str;
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool equals(const std::string& a, const std::string& b, CompareType ct) {
    if (ct == FoldCase) {
        return toLower(a) == toLower(b);
    }
    return a == b;
}

bool startsWith(const std::string& str, const std::string& prefix,
                CompareType ct) {
    if (prefix.size() > str.size()) {
        return false;
    }
    return equals(str.substr(0, prefix.size()), prefix, ct);
}

bool endsWith(const std::string& str, const std::string& suffix,
              CompareType ct) {
    if (suffix.size() > str.size()) {
        return false;
    }
    return equals(str.substr(str.size() - suffix.size()), suffix, ct);
}

std::string unsafe_format(const char* format, ...) {
    if (!format) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    std::string buf(256, '\0');
    for (;;) {
        va_list args;
        va_start(args, format);
        const int len = std::vsnprintf(&buf[0], buf.size(), format, args);
        va_end(args);
        if (len < 0) {
            VT_THROW(tstrings::any() << "vsnprintf(\"" << format
                                     << "\") failed. Error: " << lastCRTError());
        }
        if (static_cast<std::string::size_type>(len) < buf.size()) {
            buf.resize(len);
            return buf;
        }
        // The formatter told us the length; skip the steps that cannot fit.
        buf.resize((static_cast<std::string::size_type>(len) / 256 + 1) * 256);
    }
}

any& any::operator<<(double v) {
    // The precision of a default-formatted stream.
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%.*g", 6, v);
    data.append(buf, len > 0 ? static_cast<std::string::size_type>(len) : 0);
    return *this;
}

any& any::operator<<(const void* v) {
    std::uintptr_t n = reinterpret_cast<std::uintptr_t>(v);
    char buf[2 * sizeof n];
    char* p = buf + sizeof buf;
    do {
        *--p = "0123456789abcdef"[n % 16];
        n /= 16;
    } while (n != 0);
    data += "0x";
    data.append(p, buf + sizeof buf);
    return *this;
}

void any::appendDecimal(unsigned long long n) {
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    data.append(p, buf + sizeof buf);
}

} // namespace tstrings
