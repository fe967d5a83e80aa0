/*
 * Loads a configuration file with a Recorder listening to the parser, expands its macros and tests
 * the resulting model against the file system. The Recorder is the shared state: the parser's
 * reports fill its warnings and its table of value lines, and the later checks add warnings whose
 * lines they look up there, so loading has to come first. When expansion fails, the model checks
 * are skipped and findUnsettled retries the values one by one to locate the culprits. The warnings
 * are finally sorted by line.
 */
#include "CfgCheck.h"

#include <algorithm>
#include <map>

#include "FileUtils.h"
#include "VisibleText.h"
#include "VtError.h"

namespace {

using VisibleText::quoted;

// Section, then property, then the line of each value. Line i belongs to value i of the property,
// which lineOf relies on.
typedef std::map<CfgFile::SectionName, CfgFile::LoadObserver::ValueLines> ValueLinesBySection;

// Where the launcher reads each property it reads at all.
const struct {
    // Each property appears in one row only. A property without a row is never called misplaced,
    // so a newly read property needs a row here.
    CfgFile::SectionName section;
    CfgFile::PropertyName property;
} launcherReads[] = {
    {SectionName::Application, PropertyName::modulepath},
    {SectionName::Application, PropertyName::classpath},
    {SectionName::Application, PropertyName::splash},
    {SectionName::Application, PropertyName::mainmodule},
    {SectionName::Application, PropertyName::mainclass},
    {SectionName::Application, PropertyName::mainjar},
    {SectionName::Application, PropertyName::runtime},
    {SectionName::JavaOptions, PropertyName::javaOptions},
    {SectionName::ArgOptions, PropertyName::arguments},
};

// The section where the launcher reads `property`, when it reads it in one
// of the sections it reads at all but not in `section`.
const CfgFile::SectionName* misplaced(const CfgFile::SectionName& section,
                                      const CfgFile::PropertyName& property) {
    const CfgFile::SectionName* readIn = nullptr;
    bool sectionIsRead = false;
    for (const auto& read : launcherReads) {
        if (read.section == section) {
            sectionIsRead = true;
            if (read.property == property) {
                // The property is where the launcher looks for it, so nothing is misplaced.
                return nullptr;
            }
        }
        if (read.property == property) {
            readIn = &read.section;
        }
    }
    // For javaOptions under [Application], the section matches several rows but never together
    // with the property, while the JavaOptions row sets readIn, so that section is returned. A
    // property read nowhere leaves readIn null. The pointer leads into the static table and stays
    // valid.
    return sectionIsRead ? readIn : nullptr;
}

std::string sectionText(const CfgFile::SectionName& section) {
    return std::string("[") + section.name() + "]";
}

// Turns what the parser reports into warnings, and keeps the lines of the
// values it stored for the checks of the model.
class Recorder : public CfgFile::LoadObserver {
public:
    explicit Recorder(const std::string& file) : file(file) {}

    // `name` is the key for most reasons but the section's name for an unknown header, and
    // `section` is used only where the key's section is known. There is no default case: a new
    // DropReason would pass unrecorded until it gets a case here.
    void lineDropped(long long line, DropReason reason, const CfgFile::SectionName& section,
                     const std::string& name) override {
        switch (reason) {
        case BeforeFirstSection:
            add(line, "before-first-section",
                "dropped: " + quoted(name) + " comes before the first section");
            break;
        case UnknownSectionHeader:
            add(line, "unknown-section",
                "dropped: unknown section [" + name + "], and every line under it");
            break;
        case InUnknownSection:
            add(line, "in-unknown-section",
                "dropped: " + quoted(name) + " is under an unknown section");
            break;
        case UnknownKey:
            add(line, "unknown-key",
                "dropped: unknown key " + quoted(name) + " in " + sectionText(section));
            break;
        case BlanksAroundKey:
            add(line, "blanks-around-key",
                "dropped: key " + quoted(name) + " in " + sectionText(section) +
                    " has blanks around it");
            break;
        }
    }

    void carriageReturn(long long line) override {
        add(line, "carriage-return",
            "the line ends with a carriage return, which stays in its value "
            "(CRLF line ends)");
    }

    void blockReplaced(long long line, const CfgFile::SectionName& section,
                       const std::vector<CfgFile::PropertyName>& lost) override {
        std::string names;
        for (const CfgFile::PropertyName& name : lost) {
            // The separator goes before each name but the first, so two lost properties read "a,
            // b".
            names += (names.empty() ? "" : ", ") + std::string(name.name());
        }
        add(line, "block-replaced",
            sectionText(section) + " again: this block replaces the earlier one, "
                                   "which loses " + names);
    }

    void blockStored(long long, const CfgFile::SectionName& section,
                     const ValueLines& lines) override {
        // Overwrites the lines of an earlier block of the same section, just as the later block
        // replaces its values. Merging them would make the line indexes disagree with the model.
        // Warnings already recorded for the earlier block remain.
        valueLines[section] = lines;
        for (const auto& property : lines) {
            if (const CfgFile::SectionName* readIn = misplaced(section, property.first)) {
                // One warning per property, at its first value, however often it is repeated. The
                // list of lines must not be empty, since front() needs an element.
                add(property.second.front(), "misplaced-key",
                    quoted(property.first.name()) + " in " + sectionText(section) +
                        " is never read: the launcher reads it in " + sectionText(*readIn));
            }
        }
    }

    void add(long long line, const std::string& kind, const std::string& message) {
        warnings.push_back(Warning{file, line, kind, message});
    }

    // The line of value `index` of `property`, 0 when there is none.
    long long lineOf(const CfgFile::SectionName& section,
                     const CfgFile::PropertyName& property, std::size_t index) const {
        const auto inSection = valueLines.find(section);
        if (inSection == valueLines.end()) {
            // An unknown section, property or index gives 0, so a warning whose line cannot be
            // found is still reported, against the whole file.
            return 0;
        }
        const auto lines = inSection->second.find(property);
        if (lines == inSection->second.end() || index >= lines->second.size()) {
            return 0;
        }
        return lines->second[index];
    }

    const std::string file;
    std::vector<Warning> warnings;
    ValueLinesBySection valueLines;
};

// Each value alone, to find the lines of those that do not settle.
void findUnsettled(const CfgFile& cfg, const CfgFile::Macros& macros, Recorder& recorder) {
    // The sections stored are those the parser reported.
    for (const auto& stored : recorder.valueLines) {
        const CfgFile::SectionName& section = stored.first;
        for (const CfgFile::Property& property : cfg.getProperties(section)) {
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                // A model holding just this value makes a failure point to it alone: if the second
                // of three values does not settle, only the second one's line is reported.
                CfgFile one;
                one.setPropertyValue(section, property.first, {property.second[i]});
                try {
                    // The result is thrown away; only whether the call throws matters.
                    one.expandMacros(macros);
                } catch (const VtErrorBase&) {
                    recorder.add(recorder.lineOf(section, property.first, i),
                                 "macros-do-not-settle",
                                 "the macros in the value of " +
                                     quoted(property.first.name()) + " do not settle");
                }
            }
        }
    }
}

// "dir/*" stands for the JAR files in dir.
bool entryExists(const std::string& entry) {
    if (entry == "*" || tstrings::endsWith(entry, "/*")) {
        const std::string dir = entry.substr(0, entry.size() - 1);
        return FileUtils::isFileExists(dir.empty() ? "." : dir);
    }
    return FileUtils::isFileExists(entry);
}

// Checks each value of the property as a list of its own. An absent property gives no warning.
void checkPathList(const CfgFile::Properties& app, const CfgFile::PropertyName& property,
                   const std::string& kind, const std::string& what, Recorder& recorder) {
    const auto found = app.find(property);
    if (found == app.end()) {
        return;
    }
    for (std::size_t i = 0; i < found->second.size(); ++i) {
        tstring_array entries;
        // Empty parts are kept because they are reported below: with ":" as the separator,
        // "a.jar::b.jar" gives three entries, the middle one empty.
        tstrings::split(entries, found->second[i], std::string(1, FileUtils::pathSeparator),
                        tstrings::KeepEmpty);
        // A value that splits into nothing still counts as one empty entry, so an empty value is
        // warned about too.
        if (entries.empty()) {
            entries.push_back(std::string());
        }
        // All entries of one value share its line.
        const long long line = recorder.lineOf(SectionName::Application, property, i);
        for (const std::string& entry : entries) {
            if (entry.empty()) {
                recorder.add(line, kind,
                             "empty " + what + " entry: the JVM takes it for the current "
                                               "directory");
            } else if (!entryExists(entry)) {
                recorder.add(line, kind, what + " entry " + quoted(entry) + " does not exist");
            }
        }
    }
}

// `consequence` is added to the message as it stands and may be empty.
void checkFile(const CfgFile::Properties& app, const CfgFile::PropertyName& property,
               const std::string& kind, const std::string& what,
               const std::string& consequence, Recorder& recorder) {
    const auto found = app.find(property);
    if (found == app.end()) {
        return;
    }
    const std::string path = CfgFile::asString(*found);
    if (!FileUtils::isFileExists(path)) {
        // When the property is given several times, the warning points at the last one: with three
        // values, index 2.
        recorder.add(recorder.lineOf(SectionName::Application, property,
                                     found->second.size() - 1),
                     kind, what + " " + quoted(path) + " does not exist" + consequence);
    }
}

// Needs the expanded model, because a path that still holds a macro such as $APPDIR would be
// reported as missing.
void checkModel(const CfgFile& cfg, Recorder& recorder) {
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    // Any one of the three is enough. The warning is about something absent, so it has no line to
    // name and uses 0.
    if (app.count(PropertyName::mainjar) == 0 && app.count(PropertyName::mainmodule) == 0 &&
        app.count(PropertyName::mainclass) == 0) {
        recorder.add(0, "no-main",
                     "no app.mainjar, app.mainmodule or app.mainclass in [Application]: "
                     "the JVM gets nothing to run");
    }
    checkPathList(app, PropertyName::classpath, "missing-class-path-entry", "class-path",
                  recorder);
    checkPathList(app, PropertyName::modulepath, "missing-module-path-entry", "module-path",
                  recorder);
    checkFile(app, PropertyName::mainjar, "missing-main-jar", "main JAR", "", recorder);
    checkFile(app, PropertyName::splash, "missing-splash", "splash file",
              ": the launcher leaves the splash screen out", recorder);
}

} // namespace

namespace CfgCheck {

Result check(const std::string& path, const CfgFile::Macros& macros) {
    Recorder recorder(path);
    Result result;
    try {
        // If loading throws, what the parser had reported by then is already in the recorder and
        // still reaches the result.
        const CfgFile cfg = CfgFile::load(path, &recorder);
        // The inner try keeps a failed expansion apart from a failed load: only after a successful
        // load is there a model whose values can be retried.
        try {
            result.expanded = cfg.expandMacros(macros);
        } catch (const VtErrorBase&) {
            findUnsettled(cfg, macros, recorder);
        }
    } catch (const VtErrorBase&) {
        // The launcher fails on the same file and says why.
    }
    if (result.expanded) {
        checkModel(*result.expanded, recorder);
    }
    result.warnings = recorder.warnings;
    // A stable sort leaves warnings on the same line in the order they were recorded.
    std::stable_sort(result.warnings.begin(), result.warnings.end(),
                     [](const Warning& a, const Warning& b) {
                         return a.line != 0 && (b.line == 0 || a.line < b.line);
                     });
    return result;
}

} // namespace CfgCheck
