#include "options/ArgFile.h"

#include <sys/stat.h>

#include "FileBytes.h"

namespace {

// The prefix of a message about line `line` of the file `name`.
std::string at(const std::string& name, size_t line) {
    return name + ":" + std::to_string(line) + ": ";
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Where an argument file was named: on the command line, or at a line of
// another argument file.
struct Origin {
    std::string file;   // empty: the command line
    size_t line = 0;
};

std::string describe(const Origin& origin, const std::string& path) {
    const std::string prefix = origin.file.empty() ? "" : at(origin.file, origin.line);
    return prefix + "argument file \"" + path + "\"";
}

// The bytes of the argument file at `path`, read so that a FIFO with no
// writer is seen for what it is instead of blocking the open.
Outcome<std::string> readArgFile(const std::string& path, const Origin& origin,
                                 std::size_t maxBytes) {
    Outcome<std::string> bytes = FileBytes::readBounded(
        path, maxBytes, "is larger than " + std::to_string(maxBytes) + " bytes");
    if (!bytes) {
        struct stat st;
        const bool folder = bytes.problem() == FileBytes::notRegularFile &&
                            ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return Outcome<std::string>::failure(describe(origin, path) + " " +
                                             (folder ? std::string("is a folder") : bytes.problem()));
    }
    return bytes;
}

struct FileWord {
    std::string text;
    size_t line;
};

Outcome<std::vector<FileWord>> words(std::string_view text, const std::string& name) {
    using Words = Outcome<std::vector<FileWord>>;
    std::vector<FileWord> result;
    size_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
            continue;
        }
        FileWord word{std::string(), line};
        while (i < text.size() && text[i] != '\n' && !isBlank(text[i])) {
            const char d = text[i++];
            if (d == '\0') {
                return Words::failure(at(name, line) + "a NUL byte, which no argument can hold");
            }
            if (d != '"' && d != '\'') {
                word.text += d;
                continue;
            }
            for (;;) {
                if (i == text.size() || text[i] == '\n') {
                    return Words::failure(at(name, line) + "the quote " + d +
                                          " is not closed on its line");
                }
                char e = text[i++];
                if (e == d) {
                    break;
                }
                if (e == '\\' && i < text.size() && (text[i] == d || text[i] == '\\')) {
                    e = text[i++];
                }
                if (e == '\0') {
                    return Words::failure(at(name, line) +
                                          "a NUL byte, which no argument can hold");
                }
                word.text += e;
            }
        }
        result.push_back(word);
    }
    return result;
}

bool isArgFile(const std::string& word) { return word.size() > 0 && word[0] == '@'; }

using Expanded = Outcome<std::vector<CommandLine::Word>>;

// `out` with the words of the argument file at `path` added.
Expanded expandFile(const std::string& path, const Origin& origin, std::size_t maxBytes,
                    std::vector<CommandLine::Word> out) {
    const Outcome<std::string> text = readArgFile(path, origin, maxBytes);
    if (!text) {
        return Expanded::failure(text.problem());
    }
    const Outcome<std::vector<FileWord>> inFile = words(*text, path);
    if (!inFile) {
        return Expanded::failure(inFile.problem());
    }
    for (const FileWord& word : *inFile) {
        if (!isArgFile(word.text)) {
            out.push_back(CommandLine::Word{word.text, true});
            continue;
        }
        if (!origin.file.empty()) {
            return Expanded::failure(at(path, word.line) + "argument file \"" +
                                     word.text.substr(1) + "\" is named in \"" + path +
                                     "\", itself named in \"" + origin.file +
                                     "\": argument files nest once");
        }
        Expanded nested = expandFile(word.text.substr(1), Origin{path, word.line}, maxBytes,
                                     std::move(out));
        if (!nested) {
            return nested;
        }
        out = std::move(*nested);
    }
    return out;
}

} // namespace

namespace ArgFile {

Outcome<std::vector<std::string>> split(std::string_view text, const std::string& name) {
    const Outcome<std::vector<FileWord>> inFile = words(text, name);
    if (!inFile) {
        return Outcome<std::vector<std::string>>::failure(inFile.problem());
    }
    std::vector<std::string> result;
    for (const FileWord& word : *inFile) {
        result.push_back(word.text);
    }
    return result;
}

Outcome<std::vector<CommandLine::Word>> expand(const std::vector<std::string>& args,
                                               std::size_t maxBytes) {
    std::vector<CommandLine::Word> out;
    for (const std::string& arg : args) {
        if (!isArgFile(arg)) {
            out.push_back(CommandLine::Word{arg, false});
            continue;
        }
        Expanded expanded = expandFile(arg.substr(1), Origin(), maxBytes, std::move(out));
        if (!expanded) {
            return expanded;
        }
        out = std::move(*expanded);
    }
    return out;
}

} // namespace ArgFile
