// The words of any bytes read as an argument file, or one refusal; the
// words, quoted again and read back, are the same words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options/ArgFile.h"

namespace {

std::string quoted(const std::string& word) {
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Outcome<std::vector<std::string>> split = ArgFile::split(text, "x.args");
    if (!split) {
        return 0;
    }
    const std::vector<std::string>& words = *split;
    std::string again;
    for (const std::string& word : words) {
        if (word.find('\n') != std::string::npos || word.find('\0') != std::string::npos) {
            std::abort();   // a word never spans lines nor holds a NUL byte
        }
        again += quoted(word) + "\n";
    }
    const Outcome<std::vector<std::string>> resplit = ArgFile::split(again, "y.args");
    if (!resplit) {
        std::fprintf(stderr, "%s\n", resplit.problem().c_str());
        std::abort();
    }
    if (*resplit != words) {
        std::abort();
    }
    return 0;
}
