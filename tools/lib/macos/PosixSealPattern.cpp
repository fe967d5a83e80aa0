#include "codesign/SealPattern.h"

#include <regex.h>

namespace signing::seal {

namespace {

class PosixPattern : public Pattern {
public:
    ~PosixPattern() override {
        if (compiled) {
            regfree(&regex);
        }
    }
    bool compile(const std::string& pattern) {
        compiled = regcomp(&regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
        return compiled;
    }
    bool matches(const std::string& path) const override {
        return regexec(&regex, path.c_str(), 0, nullptr, 0) == 0;
    }

private:
    regex_t regex{};
    bool compiled = false;
};

} // namespace

std::unique_ptr<Pattern> Pattern::compile(const std::string& pattern) {
    auto out = std::make_unique<PosixPattern>();
    if (!out->compile(pattern)) {
        return nullptr;
    }
    return out;
}

} // namespace signing::seal
