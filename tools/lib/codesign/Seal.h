// A bundle's resource seal, Contents/_CodeSignature/CodeResources, as data:
// its files2 entries (what is sealed, with what hash) and its rules2 (which
// paths the seal covers and how), read from the bytes of the property list;
// and the rules applied to a path as macOS applies them.
//
// A rule is a POSIX extended regular expression over the path relative to
// Contents/, with a weight (1 unless given) and the forms: plain (sealed),
// `optional` (sealed, may be missing), `omit` (not sealed), `nested` (code
// with its own signature: sealed by its cdhash and requirement), or the
// value false (excluded, which ends the search).  Of the rules that match
// a path, an exclusion wins at once; otherwise the heaviest, the first of
// equal weight in the order read.
//
// `read` never raises (Outcome.h): bytes that are not a property list, a
// files2 or rules2 of the wrong type, an entry of the wrong type, a hash of
// the wrong length, give no model and one line.  A rule whose form is not
// understood (an unknown key, a pattern regcomp refuses) is kept out of
// the rules and said in `problems`, one line each; so is one glibc would
// take too long over: a back-reference, a repetition repeated at once
// ("a++"), or repetition counts that take all the patterns past 2048
// positions once multiplied out.
#ifndef SIGNING_SEAL_H
#define SIGNING_SEAL_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"

namespace signing::seal {

struct Nested {
    std::string cdhash;                  // 20 bytes
    std::string requirement;             // its text
};

struct Entry {
    std::string path;                    // relative to Contents/
    std::optional<std::string> hash;     // SHA-1
    std::optional<std::string> hash2;    // SHA-256
    bool optional = false;
    std::optional<Nested> nested;
    std::optional<std::string> symlink;  // the link's target
};

struct Rule {
    std::string pattern;
    double weight = 1;
    bool omit = false;
    bool optional = false;
    bool nested = false;
    bool exclude = false;
};

class Rules {
public:
    Rules();
    ~Rules();
    Rules(Rules&&) noexcept;
    Rules& operator=(Rules&&) noexcept;

    // Adds `rule`; false when regcomp refuses its pattern.
    bool add(const Rule& rule);
    // The rule that decides `path`, or null when none matches (not sealed).
    const Rule* find(const std::string& path) const;
    std::size_t size() const;

private:
    struct Compiled;
    std::vector<std::unique_ptr<Compiled>> rules;
};

struct Resources {
    std::vector<Entry> files2;
    Rules rules2;
    std::vector<std::string> problems;   // rules not understood

    const Entry* find(const std::string& path) const;
};

Outcome<Resources> read(std::string_view bytes);

} // namespace signing::seal

#endif
