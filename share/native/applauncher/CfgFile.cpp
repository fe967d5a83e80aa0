#include "CfgFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "FileUtils.h"
#include "VtError.h"

namespace {

// The current section before the first header and after an unrecognised one.
constexpr CfgFile::SectionName UnknownSection("");

// Passes after which a value that still changes is taken as never settling.
// A value settles in one pass plus one per level of macro texts that bring in
// further macro names; real configurations need two or three.
const int maxExpansionPasses = 64;

// What an observer hears beyond the model: the header line of the current
// block (0 before the first header) and the lines of its values.
struct BlockLines {
    explicit BlockLines(CfgFile::LoadObserver& observer) : observer(observer) {}

    CfgFile::LoadObserver& observer;
    long long headerLine = 0;
    CfgFile::LoadObserver::ValueLines valueLines;
};

// The properties of `earlier` with a value that `later` does not hold.
std::vector<CfgFile::PropertyName> lostProperties(
    const CfgFile::Properties& earlier, const CfgFile::Properties& later) {
    std::vector<CfgFile::PropertyName> lost;
    for (const CfgFile::Property& property : earlier) {
        const CfgFile::Properties::const_iterator kept = later.find(property.first);
        for (const std::string& value : property.second) {
            if (kept == later.end() ||
                std::find(kept->second.begin(), kept->second.end(), value) ==
                    kept->second.end()) {
                lost.push_back(property.first);
                break;
            }
        }
    }
    return lost;
}

// Stores the gathered properties of the current block into the model.
class PurgeSection {
public:
    PurgeSection(CfgFile::SectionName& section,
                 CfgFile::Properties& properties,
                 std::map<CfgFile::SectionName, CfgFile::Properties>& sections)
        : section(section), properties(properties), sections(sections) {}

    void operator()() {
        if (section == UnknownSection || properties.empty()) {
            return;
        }
        // A later block of a section replaces what earlier blocks stored.
        sections[section] = std::move(properties);
        properties.clear();
        section = UnknownSection;
    }

private:
    CfgFile::SectionName& section;
    CfgFile::Properties& properties;
    std::map<CfgFile::SectionName, CfgFile::Properties>& sections;
};

// Tells the observer what the coming PurgeSection will store and replace.
void reportPurge(BlockLines& block, const CfgFile::SectionName& section,
                 const CfgFile::Properties& properties,
                 const std::map<CfgFile::SectionName, CfgFile::Properties>& sections) {
    if (section == UnknownSection || properties.empty()) {
        return;
    }
    const auto earlier = sections.find(section);
    if (earlier != sections.end()) {
        const std::vector<CfgFile::PropertyName> lost =
            lostProperties(earlier->second, properties);
        if (!lost.empty()) {
            block.observer.blockReplaced(block.headerLine, section, lost);
        }
    }
    block.observer.blockStored(block.headerLine, section, block.valueLines);
    block.valueLines.clear();
}

const CfgFile::PropertyName* findProperty(const std::string& key) {
    for (const CfgFile::PropertyName& name : PropertyName::known) {
        if (key == name.name()) {
            return &name;
        }
    }
    return nullptr;
}

// Records one property line of the current block; returns the property it
// went to, or null when the line is dropped.
class AddProperty {
public:
    AddProperty(const CfgFile::SectionName& section,
                CfgFile::Properties& properties)
        : section(section), properties(properties) {}

    const CfgFile::PropertyName* operator()(const std::string& key,
                                            std::string value) {
        if (section == UnknownSection) {
            return nullptr;
        }
        const CfgFile::PropertyName* name = findProperty(key);
        if (name) {
            properties[*name].push_back(std::move(value));
        }
        return name;
    }

private:
    const CfgFile::SectionName& section;
    CfgFile::Properties& properties;
};

CfgFile::LoadObserver::DropReason dropReason(const BlockLines& block,
                                             const CfgFile::SectionName& section,
                                             const std::string& key) {
    if (block.headerLine == 0) {
        return CfgFile::LoadObserver::BeforeFirstSection;
    }
    if (section == UnknownSection) {
        return CfgFile::LoadObserver::InUnknownSection;
    }
    if (findProperty(tstrings::trim(key, " \t\r"))) {
        return CfgFile::LoadObserver::BlanksAroundKey;
    }
    return CfgFile::LoadObserver::UnknownKey;
}

void reportPropertyLine(BlockLines& block, const CfgFile::SectionName& section,
                        long long lineNumber, const std::string& line,
                        const std::string& key,
                        const CfgFile::PropertyName* stored) {
    if (line.back() == '\r') {
        block.observer.carriageReturn(lineNumber);
    }
    if (stored) {
        block.valueLines[*stored].push_back(lineNumber);
    } else if (line != "\r") {
        block.observer.lineDropped(lineNumber, dropReason(block, section, key), section,
                                   key);
    }
}

CfgFile::SectionName findSection(const std::string& name) {
    for (const CfgFile::SectionName& known : SectionName::known) {
        if (name == known.name()) {
            return known;
        }
    }
    return UnknownSection;
}

// Position of the first '=' that no backslash stands right before.
std::string::size_type findSeparator(const std::string& line) {
    std::string::size_type pos = line.find('=');
    while (pos != std::string::npos && pos > 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

// The size beyond which a value is taken as one that grows without end.
// Where no macro text brings in macro names, one pass turns every name (at
// least one byte) into at most the longest text, so a settling value stays
// within its size times the longest text; the 1 MiB floor leaves room for
// texts that name other macros.  A value that keeps growing past this would
// otherwise fill the memory long before the pass limit stops it.
std::string::size_type maxExpandedSize(const std::string& value,
                                       const CfgFile::Macros& macros) {
    std::string::size_type longestText = 0;
    for (const auto& macro : macros) {
        longestText = std::max(longestText, macro.second.size());
    }
    const std::string::size_type floor = 1 << 20;
    const std::string::size_type factor = longestText + 1;
    const std::string::size_type max =
        std::numeric_limits<std::string::size_type>::max();
    if (!value.empty() && factor > max / value.size()) {
        return max;
    }
    return std::max(floor, value.size() * factor);
}

std::string unsettledMessage(const CfgFile::SectionName& section,
                             const CfgFile::PropertyName& property) {
    return tstrings::any()
           << "Macros in the value of \"" << property.name()
           << "\" property in [" << section.name()
           << "] section do not settle: a macro's text keeps bringing macro "
              "names back (for example a folder whose name contains a macro "
              "name)";
}

// The first bytes of the macro names: a value that holds none of them holds
// no name, which one scan tells.  An empty name changes nothing and does not
// count.
class NameStarts {
public:
    explicit NameStarts(const CfgFile::Macros& macros) {
        for (const auto& macro : macros) {
            if (macro.first.empty()) {
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(macro.first[0]);
            if (!starts[c]) {
                starts[c] = true;
                only = c;
                ++count;
            }
        }
    }

    bool mayHoldName(const std::string& value) const {
        if (count == 0) {
            return false;
        }
        if (count == 1) {
            return std::memchr(value.data(), only, value.size()) != nullptr;
        }
        for (const char c : value) {
            if (starts[static_cast<unsigned char>(c)]) {
                return true;
            }
        }
        return false;
    }

private:
    bool starts[256] = {};
    unsigned char only = 0;
    int count = 0;
};

// Expands one value in place, pass after pass until nothing changes.  A
// value holding none of the names is neither searched per name nor copied.
void expandValue(std::string& value, const CfgFile::Macros& macros,
                 const NameStarts& starts, const CfgFile::SectionName& section,
                 const CfgFile::PropertyName& property) {
    if (!starts.mayHoldName(value)) {
        return;
    }
    std::string::size_type maxSize = 0;
    for (int pass = 0; pass < maxExpansionPasses; ++pass) {
        // The value as this pass leaves it; `value` stays as the pass found
        // it until the pass is over.
        std::string next;
        bool replaced = false;
        for (const auto& macro : macros) {
            if (macro.first.empty()) {
                continue;
            }
            const std::string& current = replaced ? next : value;
            // Most values hold few of the names: skip the copy for the rest.
            const std::string::size_type first = current.find(macro.first);
            if (first == std::string::npos) {
                continue;
            }
            if (maxSize == 0) {
                // Set by the value as it was loaded, which it still is.
                maxSize = maxExpandedSize(value, macros);
            }
            next = tstrings::replace(current, macro.first, macro.second, first);
            replaced = true;
            if (next.size() > maxSize) {
                VT_THROW(unsettledMessage(section, property));
            }
        }
        if (!replaced || next == value) {
            return;
        }
        value = std::move(next);
        // Without any name in it the next pass would change nothing.
        if (!starts.mayHoldName(value)) {
            return;
        }
    }
    VT_THROW(unsettledMessage(section, property));
}

// Reads `file` to its end, appending to `text`.  Returns 0, or the errno of
// a failed read: some libraries take a failed read (a directory opens but
// cannot be read) for the end of the file, and it must not pass for one.
// Returns -1 when the file grew past the bound while read.
int readAll(std::FILE* file, std::string& text) {
    // Reads straight into `buffer`: a buffer of the stream's own would only
    // be one more copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    char buffer[8192];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        if (text.size() > FileUtils::maxTextFileSize) {
            return -1;
        }
        if (n < sizeof buffer) {
            if (std::ferror(file)) {
                return errno != 0 ? errno : EIO;
            }
            return 0;
        }
    }
}

// Takes the next line of [at, end) into `line`, without its line feed, as
// std::getline does: false when nothing is left, so a last line without a
// line feed counts and an empty rest does not.
bool nextLine(const char*& at, const char* end, std::string& line) {
    if (at == end) {
        return false;
    }
    const char* feed =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    line.assign(at, feed ? feed : end);
    at = feed ? feed + 1 : end;
    return true;
}

// Uses errno, so call it right after the failed read.
std::string readErrorMessage(const std::string& path) {
    const std::string error = lastCRTError();
    return tstrings::any() << "Failed to read \"" << path
                           << "\" file up to the end: " << error;
}

} // namespace

const CfgFile::Properties& CfgFile::getProperties(
    const SectionName& sectionName) const {
    const PropertyMap::const_iterator it = sections.find(sectionName);
    return it == sections.end() ? emptyProperties : it->second;
}

CfgFile& CfgFile::setPropertyValue(const SectionName& sectionName,
                                   const PropertyName& name,
                                   const tstring_array& value) {
    sections[sectionName][name] = value;
    return *this;
}

CfgFile CfgFile::expandMacros(const Macros& macros) const& {
    CfgFile copy = *this;
    copy.expandInPlace(macros);
    return copy;
}

CfgFile CfgFile::expandMacros(const Macros& macros) && {
    expandInPlace(macros);
    return std::move(*this);
}

void CfgFile::expandInPlace(const Macros& macros) {
    const NameStarts starts(macros);
    for (auto& section : sections) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                expandValue(value, macros, starts, section.first, property.first);
            }
        }
    }
}

std::string CfgFile::asString(const Property& property) {
    return property.second.back();
}

std::string CfgFile::asPathList(const Property& property) {
    return tstrings::join(property.second.begin(), property.second.end(),
                          std::string(1, FileUtils::pathSeparator));
}

CfgFile CfgFile::load(const std::string& path, LoadObserver* observer) {
    std::string openError;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        FileUtils::openTextFile(path, openError), &std::fclose);
    if (!file) {
        VT_THROW(openError);
    }
    std::string text;
    const int readError = readAll(file.get(), text);
    if (readError < 0) {
        VT_THROW(FileUtils::tooLargeMessage(path));
    }
    return load(text.data(), text.size(), path, observer,
                readError != 0 ? &readError : nullptr);
}

CfgFile CfgFile::load(std::istream& stream, const std::string& path,
                      LoadObserver* observer) {
    std::string text;
    char buffer[8192];
    // A stream can fail without a system error; errno is cleared so that
    // an older one is not taken for the reason.
    errno = 0;
    // read() turns a failure of the stream's buffer into badbit.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    const bool failed = stream.bad() || !stream.eof();
    const int readError = errno != 0 ? errno : EIO;
    return load(text.data(), text.size(), path, observer, failed ? &readError : nullptr);
}

CfgFile CfgFile::load(const char* text, std::size_t size, const std::string& path,
                      LoadObserver* observer, const int* readError) {
    CfgFile cfg;
    SectionName section = UnknownSection;
    Properties properties;
    std::unique_ptr<BlockLines> block(observer ? new BlockLines(*observer) : nullptr);
    PurgeSection purgeSection(section, properties, cfg.sections);
    AddProperty addProperty(section, properties);

    // 64 bits: a file of more than 2^31 lines must not overflow the count.
    long long lineNumber = 0;
    std::string line;
    const char* rest = text;
    while (nextLine(rest, text + size, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const std::string::size_type end = line.rfind(']');
            if (end == std::string::npos) {
                VT_THROW(tstrings::any()
                         << "Error parsing [" << path << "] file at "
                         << lineNumber << ": Missing ']' character");
            }
            if (block) {
                reportPurge(*block, section, properties, cfg.sections);
            }
            purgeSection();
            const std::string name = line.substr(1, end - 1);
            section = findSection(name);
            if (block) {
                block->headerLine = lineNumber;
                if (section == UnknownSection) {
                    observer->lineDropped(lineNumber, LoadObserver::UnknownSectionHeader,
                                          section, name);
                }
            }
            continue;
        }
        const std::string::size_type separator = findSeparator(line);
        const PropertyName* stored;
        if (separator == std::string::npos) {
            stored = addProperty(line, std::string());
        } else {
            stored = addProperty(line.substr(0, separator), line.substr(separator + 1));
        }
        if (block) {
            reportPropertyLine(*block, section, lineNumber, line,
                               line.substr(0, separator), stored);
        }
    }
    // What was read is parsed first: its errors come before the read error.
    if (readError) {
        errno = *readError;
        VT_THROW(readErrorMessage(path));
    }
    if (block) {
        reportPurge(*block, section, properties, cfg.sections);
    }
    purgeSection();
    return cfg;
}
