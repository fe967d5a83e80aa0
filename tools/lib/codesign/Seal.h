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
// understood (an unknown key, a pattern outside the grammar below or one
// the engine refuses) is kept out of the rules and said in `problems`, one
// line each; so is a files2 entry whose path leaves the bundle (absolute,
// or with a ".." component), which is never opened.
//
// The grammar of a rule's pattern: POSIX extended regular expressions
// (SealPattern.h matches them in linear time) without what engines read
// differently or without bound: no back-reference, no escaped letter or
// \< \> \` \', no collating element ([.x.], [=x=]), no repetition repeated
// at once ("a++") or of nothing, repetition counts of at most 255, and at
// most 2048 positions for all the patterns once their counts are
// multiplied out.  Every rule macOS's codesign writes is inside it.
#ifndef SIGNING_SEAL_H
#define SIGNING_SEAL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"
#include "PlistBounds.h"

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

    // Adds `rule`; "" or, when its pattern is kept out, why (the end of
    // a sentence that names the rule).
    std::string add(const Rule& rule);
    // The rule that decides `path`, or null when none matches (not sealed).
    const Rule* find(const std::string& path) const;
    std::size_t size() const;

private:
    struct Compiled;
    std::vector<std::unique_ptr<Compiled>> rules;
    std::uint64_t positions = 0;         // of every pattern added
};

struct Resources {
    std::vector<Entry> files2;
    Rules rules2;
    std::vector<std::string> problems;   // rules not understood

    const Entry* find(const std::string& path) const;
};

// The bounds a seal is read within, beyond those of other property lists:
// a seal holds about a dozen values and 300 bytes per file it names, so
// these take bundles of 50,000 files; the signer refuses to write more.
extern const PlistBounds::Limits limits;

Outcome<Resources> read(std::string_view bytes);

// "" for a text an XML seal can carry as it is (a file name, a link's
// target), else what it holds that XML cannot: "holds the control character
// 0x01", "holds bytes that are not UTF-8".
std::string textProblem(std::string_view text);

} // namespace signing::seal

#endif
