// The words of any bytes read as an argument file, or one refusal; the
// words, quoted again and read back, are the same words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options/ArgFile.h"
#include "VtError.h"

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
    tstring_array words;
    try {
        words = ArgFile::split(text, "x.args");
    } catch (const VtErrorBase&) {
        return 0;
    }
    std::string again;
    for (const std::string& word : words) {
        if (word.find('\n') != std::string::npos || word.find('\0') != std::string::npos) {
            std::abort();   // a word never spans lines nor holds a NUL byte
        }
        again += quoted(word) + "\n";
    }
    try {
        if (ArgFile::split(again, "y.args") != words) {
            std::abort();
        }
    } catch (const VtErrorBase& e) {
        std::fprintf(stderr, "%s\n", e.rawMessage());
        std::abort();
    }
    return 0;
}
