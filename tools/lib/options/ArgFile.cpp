#include "options/ArgFile.h"

#include <sys/stat.h>

#include "FileBytes.h"
#include "FileUtils.h"
#include "VtError.h"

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

// Read whole, so bounded: what it holds ends up in the configuration file,
// which the launcher reads only up to this size.
const std::size_t maxSize = FileUtils::maxTextFileSize;
const std::string tooLarge =
    "is larger than " + std::to_string(FileUtils::maxTextFileSize) + " bytes";

// The bytes of the argument file at `path`, read so that a FIFO with no
// writer is seen for what it is instead of blocking the open.
std::string readArgFile(const std::string& path, const Origin& origin) {
    Outcome<std::string> bytes = FileBytes::readBounded(path, maxSize, tooLarge);
    if (!bytes) {
        struct stat st;
        const bool folder = bytes.problem() == FileBytes::notRegularFile &&
                            ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        VT_THROW(tstrings::any() << describe(origin, path) << " "
                                 << (folder ? std::string("is a folder") : bytes.problem()));
    }
    return std::move(*bytes);
}

struct FileWord {
    std::string text;
    size_t line;
};

std::vector<FileWord> words(std::string_view text, const std::string& name) {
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
                VT_THROW(tstrings::any() << at(name, line)
                                         << "a NUL byte, which no argument can hold");
            }
            if (d != '"' && d != '\'') {
                word.text += d;
                continue;
            }
            for (;;) {
                if (i == text.size() || text[i] == '\n') {
                    VT_THROW(tstrings::any() << at(name, line) << "the quote " << d
                                             << " is not closed on its line");
                }
                char e = text[i++];
                if (e == d) {
                    break;
                }
                if (e == '\\' && i < text.size() && (text[i] == d || text[i] == '\\')) {
                    e = text[i++];
                }
                if (e == '\0') {
                    VT_THROW(tstrings::any() << at(name, line)
                                             << "a NUL byte, which no argument can hold");
                }
                word.text += e;
            }
        }
        result.push_back(word);
    }
    return result;
}

bool isArgFile(const std::string& word) { return word.size() > 0 && word[0] == '@'; }

void expandFile(const std::string& path, const Origin& origin,
                std::vector<CommandLine::Word>& out) {
    const std::string text = readArgFile(path, origin);
    for (const FileWord& word : words(text, path)) {
        if (!isArgFile(word.text)) {
            out.push_back(CommandLine::Word{word.text, true});
            continue;
        }
        if (!origin.file.empty()) {
            VT_THROW(tstrings::any() << at(path, word.line) << "argument file \""
                                     << word.text.substr(1) << "\" is named in \"" << path
                                     << "\", itself named in \"" << origin.file
                                     << "\": argument files nest once");
        }
        expandFile(word.text.substr(1), Origin{path, word.line}, out);
    }
}

} // namespace

namespace ArgFile {

tstring_array split(std::string_view text, const std::string& name) {
    tstring_array result;
    for (const FileWord& word : words(text, name)) {
        result.push_back(word.text);
    }
    return result;
}

std::vector<CommandLine::Word> expand(const tstring_array& args) {
    std::vector<CommandLine::Word> out;
    for (const std::string& arg : args) {
        if (isArgFile(arg)) {
            expandFile(arg.substr(1), Origin(), out);
        } else {
            out.push_back(CommandLine::Word{arg, false});
        }
    }
    return out;
}

} // namespace ArgFile
