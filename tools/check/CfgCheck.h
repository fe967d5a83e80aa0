// A launcher configuration file checked for what the launcher accepts
// without a word and what usually is a mistake.
//
// A `CfgCheck` is the observer of the launcher's own load of the file, and
// is then told what came of the load: the model as loaded and the model the
// launcher reads, expanded with the launcher's macros.  So the file is read
// once, by the launcher, and the model checked is the one it builds.
// Warnings name the file and the line: a dropped line (before the first
// section, unknown section, unknown key, blanks around a key), a carriage
// return at a line end, a later block of a section that loses properties of
// an earlier one, a property that the launcher reads in another section
// (CfgKeys), a value whose macros do not settle; and, on the expanded model,
// a class-path or module-path entry, main JAR or splash file that does not
// exist (relative paths against the current directory, as the JVM takes
// them), and no main JAR, module or class at all (line 0: the file as a
// whole); then the JARs themselves (JarCheck).  Past `maxWarnings` warnings
// the rest are only counted, in one last warning (kind "more-warnings"): a
// file of millions of dropped lines would otherwise cost a warning each, a
// hundred times the file's size in memory and output.  Nothing raises.
#ifndef CFGCHECK_H
#define CFGCHECK_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "CfgKeys.h"
#include "JarCheck.h"

struct Warning {
    std::string file;
    long long line;       // 0: the file as a whole
    std::string kind;     // a fixed name for scripts, such as "unknown-key"
    std::string message;
};

class CfgCheck final : public CfgFile::LoadObserver {
public:
    static const std::size_t maxWarnings = 1000;

    // `bundleRoot`: the bundle's folder, out of which a JAR's manifest
    // Class-Path must not lead.
    explicit CfgCheck(const std::string& path, const std::string& bundleRoot = "")
        : file(path), bundleRoot(bundleRoot) {}

    // Checks `expanded`, the model the launcher reads, as soon as it has
    // it: no copy of it need outlive the launcher's.
    void checkExpanded(const CfgFile& expanded);

    // The warnings, by line, whole-file ones last.  `unsettled` is the
    // model as loaded when its `macros` did not settle, else null (also
    // when the load failed: the warnings found up to the failure remain).
    std::vector<Warning> finish(const CfgFile* unsettled, const CfgFile::Macros& macros);

    void lineDropped(long long line, DropReason reason, const CfgFile::SectionName& section,
                     const std::string& name) override;
    void carriageReturn(long long line) override;
    void blockReplaced(long long line, const CfgFile::SectionName& section,
                       const std::vector<CfgFile::PropertyName>& lost) override;
    void blockStored(long long line, const CfgFile::SectionName& section,
                     const ValueLines& lines) override;

private:
    void findUnsettled(const CfgFile& cfg, const CfgFile::Macros& macros);
    void checkModel(const CfgFile& cfg);
    void checkPathList(const CfgFile& cfg, const CfgKeys::Key& key, const std::string& kind,
                       const std::string& what);
    void checkFile(const CfgFile& cfg, const CfgKeys::Key& key, const std::string& kind,
                   const std::string& what, const std::string& consequence);
    void checkJars(const CfgFile& cfg);
    // Each entry of every value of path list `key`, with its line.
    std::vector<JarCheck::Named> pathEntries(const CfgFile& cfg, const CfgKeys::Key& key) const;
    std::optional<JarCheck::Named> lastValue(const CfgFile& cfg, const CfgKeys::Key& key) const;
    void add(long long line, const std::string& kind, const std::string& message);
    // The line of value `index` of `property` in `section`, 0 when there is
    // none.
    long long lineOf(const CfgFile::SectionName& section,
                     const CfgFile::PropertyName& property, std::size_t index) const;

    const std::string file;
    const std::string bundleRoot;
    std::vector<Warning> warnings;
    unsigned long long unshown = 0;       // warnings past maxWarnings
    std::map<CfgFile::SectionName, ValueLines> valueLines;
};

#endif
