#include "codesign/SealPattern.h"

#include <re2/re2.h>

namespace signing::seal {

namespace {

// Enough for the automata of the longest pattern the grammar's position
// bound lets through; past it RE2 refuses to compile rather than grow.
const int maxMemory = 8 << 20;

class Re2Pattern : public Pattern {
public:
    Re2Pattern(const std::string& pattern, const RE2::Options& options) : re(pattern, options) {}
    bool ok() const { return re.ok(); }
    bool matches(const std::string& path) const override { return RE2::PartialMatch(path, re); }

private:
    RE2 re;
};

} // namespace

std::unique_ptr<Pattern> Pattern::compile(const std::string& pattern) {
    // POSIX's reading: bytes (as a C locale), '^' and '$' at the ends of
    // the text alone, '.' matching a line feed too.
    RE2::Options options;
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_one_line(true);
    options.set_dot_nl(true);
    options.set_never_capture(true);
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    options.set_max_mem(maxMemory);
    auto compiled = std::make_unique<Re2Pattern>(pattern, options);
    if (!compiled->ok()) {
        return nullptr;
    }
    return compiled;
}

} // namespace signing::seal
