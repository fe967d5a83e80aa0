// The regular expression of one seal rule, compiled by the platform's
// engine from a pattern Seal.cpp has already checked against the rules'
// grammar (POSIX extended, without back-references, each repetition count
// at most 255, and a bracket's backslashes doubled, which keeps their
// POSIX meaning of a plain backslash for either engine).  Matching is
// unanchored, over the path's bytes, and its time is linear in the path's
// length whatever the pattern: RE2 on Linux; on macOS the system's own
// regex library (a tagged-NFA matcher), which the grammar's bounds keep
// small.  `compile` gives null for a pattern the engine refuses; nothing
// raises.
#ifndef SIGNING_SEALPATTERN_H
#define SIGNING_SEALPATTERN_H

#include <memory>
#include <string>

namespace signing::seal {

class Pattern {
public:
    static std::unique_ptr<Pattern> compile(const std::string& pattern);
    virtual ~Pattern() = default;
    virtual bool matches(const std::string& path) const = 0;
};

} // namespace signing::seal

#endif
