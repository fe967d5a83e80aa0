#include "CfgCheck.h"

#include <algorithm>

#include "FileUtils.h"
#include "JarCheck.h"
#include "StartupCache.h"
#include "VisibleText.h"
#include "VtError.h"

namespace {

using VisibleText::quoted;

// The section where the launcher reads `property`, when it reads it in one
// of the sections it reads at all but not in `section`.
const CfgFile::SectionName* misplaced(const CfgFile::SectionName& section,
                                      const CfgFile::PropertyName& property) {
    const CfgFile::SectionName* readIn = nullptr;
    bool sectionIsRead = false;
    const auto look = [&](const CfgKeys::Key& key) {
        if (key.section == section) {
            sectionIsRead = true;
            if (key.property == property) {
                return true;
            }
        }
        if (key.property == property && !readIn) {
            readIn = &key.section;
        }
        return false;
    };
    for (const CfgKeys::Key& key : CfgKeys::read) {
        if (look(key)) {
            return nullptr;
        }
    }
    for (const CfgKeys::Key& key : CfgKeys::readByStartupCache) {
        if (look(key)) {
            return nullptr;
        }
    }
    return sectionIsRead ? readIn : nullptr;
}

std::string sectionText(const CfgFile::SectionName& section) {
    return std::string("[") + section.name() + "]";
}

// "dir/*" stands for the JAR files in dir.
bool entryExists(const std::string& entry) {
    if (entry == "*" || tstrings::endsWith(entry, "/*")) {
        const std::string dir = entry.substr(0, entry.size() - 1);
        return FileUtils::isFileExists(dir.empty() ? "." : dir);
    }
    return FileUtils::isFileExists(entry);
}

} // namespace

void CfgCheck::lineDropped(long long line, DropReason reason,
                           const CfgFile::SectionName& section, const std::string& name) {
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

void CfgCheck::carriageReturn(long long line) {
    add(line, "carriage-return",
        "the line ends with a carriage return, which stays in its value "
        "(CRLF line ends)");
}

void CfgCheck::blockReplaced(long long line, const CfgFile::SectionName& section,
                             const std::vector<CfgFile::PropertyName>& lost) {
    std::string names;
    for (const CfgFile::PropertyName& name : lost) {
        names += (names.empty() ? "" : ", ") + std::string(name.name());
    }
    add(line, "block-replaced",
        sectionText(section) + " again: this block replaces the earlier one, "
                               "which loses " + names);
}

void CfgCheck::blockStored(long long, const CfgFile::SectionName& section,
                           const ValueLines& lines) {
    valueLines[section] = lines;
    for (const auto& property : lines) {
        if (const CfgFile::SectionName* readIn = misplaced(section, property.first)) {
            add(property.second.front(), "misplaced-key",
                quoted(property.first.name()) + " in " + sectionText(section) +
                    " is never read: the launcher reads it in " + sectionText(*readIn));
        }
    }
}

void CfgCheck::checkExpanded(const CfgFile& expanded) { checkModel(expanded); }

std::vector<Warning> CfgCheck::finish(const CfgFile* unsettled, const CfgFile::Macros& macros) {
    if (unsettled) {
        findUnsettled(*unsettled, macros);
    }
    std::vector<Warning> result = std::move(warnings);
    std::stable_sort(result.begin(), result.end(), [](const Warning& a, const Warning& b) {
        return a.line != 0 && (b.line == 0 || a.line < b.line);
    });
    if (unshown) {
        result.push_back(Warning{file, 0, "more-warnings",
                                 std::to_string(unshown) +
                                     " more warnings about the file are not shown"});
    }
    return result;
}

void CfgCheck::add(long long line, const std::string& kind, const std::string& message) {
    if (warnings.size() == maxWarnings) {
        ++unshown;
        return;
    }
    warnings.push_back(Warning{file, line, kind, message});
}

long long CfgCheck::lineOf(const CfgFile::SectionName& section,
                           const CfgFile::PropertyName& property, std::size_t index) const {
    const auto inSection = valueLines.find(section);
    if (inSection == valueLines.end()) {
        return 0;
    }
    const auto lines = inSection->second.find(property);
    if (lines == inSection->second.end() || index >= lines->second.size()) {
        return 0;
    }
    return lines->second[index];
}

// Each value alone, to find the lines of those that do not settle.
void CfgCheck::findUnsettled(const CfgFile& cfg, const CfgFile::Macros& macros) {
    // The sections stored are those the parser reported.
    for (const auto& stored : valueLines) {
        const CfgFile::SectionName& section = stored.first;
        for (const CfgFile::Property& property : cfg.getProperties(section)) {
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                CfgFile one;
                one.setPropertyValue(section, property.first, {property.second[i]});
                try {
                    one.expandMacros(macros);
                } catch (const VtErrorBase&) {
                    add(lineOf(section, property.first, i), "macros-do-not-settle",
                        "the macros in the value of " + quoted(property.first.name()) +
                            " do not settle");
                }
            }
        }
    }
}

std::vector<JarCheck::Named> CfgCheck::pathEntries(const CfgFile& cfg,
                                                   const CfgKeys::Key& key) const {
    std::vector<JarCheck::Named> result;
    const CfgFile::Property* const found = CfgKeys::find(cfg, key);
    if (!found) {
        return result;
    }
    for (std::size_t i = 0; i < found->second.size(); ++i) {
        tstring_array entries;
        tstrings::split(entries, found->second[i], std::string(1, FileUtils::pathSeparator),
                        tstrings::KeepEmpty);
        if (entries.empty()) {
            entries.push_back(std::string());
        }
        const long long line = lineOf(key.section, key.property, i);
        for (const std::string& entry : entries) {
            result.push_back(JarCheck::Named{entry, line});
        }
    }
    return result;
}

void CfgCheck::checkPathList(const CfgFile& cfg, const CfgKeys::Key& key,
                             const std::string& kind, const std::string& what) {
    for (const JarCheck::Named& entry : pathEntries(cfg, key)) {
        if (entry.value.empty()) {
            add(entry.line, kind,
                "empty " + what + " entry: the JVM takes it for the current directory");
        } else if (!entryExists(entry.value)) {
            add(entry.line, kind, what + " entry " + quoted(entry.value) + " does not exist");
        }
    }
}

// The last value of `key` and its line.
std::optional<JarCheck::Named> CfgCheck::lastValue(const CfgFile& cfg,
                                                   const CfgKeys::Key& key) const {
    const CfgFile::Property* const found = CfgKeys::find(cfg, key);
    if (!found) {
        return std::nullopt;
    }
    return JarCheck::Named{CfgFile::asString(*found),
                           lineOf(key.section, key.property, found->second.size() - 1)};
}

void CfgCheck::checkJars(const CfgFile& cfg) {
    JarCheck::Launch launch;
    launch.mainJar = lastValue(cfg, CfgKeys::mainJar);
    launch.mainClass = lastValue(cfg, CfgKeys::mainClass);
    launch.mainModule = CfgKeys::find(cfg, CfgKeys::mainModule) != nullptr;
    launch.classPath = pathEntries(cfg, CfgKeys::classPath);
    launch.bundleRoot = bundleRoot;
    for (const JarCheck::Finding& finding : JarCheck::check(launch)) {
        add(finding.line, finding.kind, finding.message);
    }
}

void CfgCheck::checkFile(const CfgFile& cfg, const CfgKeys::Key& key, const std::string& kind,
                         const std::string& what, const std::string& consequence) {
    const std::optional<JarCheck::Named> path = lastValue(cfg, key);
    if (path && !FileUtils::isFileExists(path->value)) {
        add(path->line, kind, what + " " + quoted(path->value) + " does not exist" + consequence);
    }
}

void CfgCheck::checkModel(const CfgFile& cfg) {
    if (!CfgKeys::find(cfg, CfgKeys::mainJar) && !CfgKeys::find(cfg, CfgKeys::mainModule) &&
        !CfgKeys::find(cfg, CfgKeys::mainClass)) {
        add(0, "no-main",
            "no app.mainjar, app.mainmodule or app.mainclass in [Application]: "
            "the JVM gets nothing to run");
    }
    checkPathList(cfg, CfgKeys::classPath, "missing-class-path-entry", "class-path");
    checkPathList(cfg, CfgKeys::modulePath, "missing-module-path-entry", "module-path");
    checkFile(cfg, CfgKeys::mainJar, "missing-main-jar", "main JAR", "");
    bool unknownSetting = false;
    StartupCache::settingOf(cfg, &unknownSetting);
    if (unknownSetting) {
        const CfgFile::Property* p = CfgKeys::find(cfg, CfgKeys::startupCache);
        add(lineOf(CfgKeys::startupCache.section, CfgKeys::startupCache.property,
                   p->second.size() - 1),
            "unknown-startup-cache",
            quoted(CfgKeys::startupCache.property.name()) + " is " +
                quoted(CfgFile::asString(*p)) + ", none of " + StartupCache::settingOn + ", " +
                StartupCache::settingOff + " and " + StartupCache::settingClassDataArchive +
                ": the start-up cache is off");
    }
    checkFile(cfg, CfgKeys::splash, "missing-splash", "splash file",
              ": the launcher leaves the splash screen out");
    checkJars(cfg);
}
