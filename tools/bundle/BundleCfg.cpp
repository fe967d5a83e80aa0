#include "BundleCfg.h"

#include <iterator>
#include <map>
#include <vector>

#include "CfgKeys.h"
#include "Fault.h"
#include "VtError.h"

namespace {

// A key from the launcher's own table of what a launch reads, so that
// nothing is written where the launcher would not look.
struct Line {
    CfgKeys::Key key;
    std::string value;
};

// The configuration as lines, in file order; each section's lines together.
std::vector<Line> lines(const BundleRequest& request) {
    const std::string appDir = "$APPDIR/";
    std::vector<Line> result;
    switch (request.mainKind) {
    case BundleRequest::MainJar:
        result.push_back({CfgKeys::mainJar, appDir + request.main});
        break;
    case BundleRequest::MainClass:
        result.push_back({CfgKeys::mainClass, request.main});
        break;
    case BundleRequest::MainModule:
        result.push_back({CfgKeys::mainModule, request.main});
        break;
    }
    for (const std::string& entry : request.classPath) {
        result.push_back({CfgKeys::classPath, appDir + entry});
    }
    for (const std::string& entry : request.modulePath) {
        result.push_back({CfgKeys::modulePath, appDir + entry});
    }
    if (request.splash) {
        result.push_back({CfgKeys::splash, appDir + *request.splash});
    }
    if (request.runtimePath) {
        result.push_back({CfgKeys::runtime, *request.runtimePath});
    }
    if (request.startupCache) {
        result.push_back({CfgKeys::startupCache, *request.startupCache});
    }
    for (const std::string& option : request.javaOptions) {
        result.push_back({CfgKeys::javaOptions, option});
    }
    for (const std::string& argument : request.arguments) {
        result.push_back({CfgKeys::arguments, argument});
    }
    return result;
}

} // namespace

namespace BundleCfg {

CfgFile model(const BundleRequest& request) {
    CfgFile cfg;
    std::map<CfgFile::SectionName, CfgFile::Properties> sections;
    for (const Line& line : lines(request)) {
        sections[line.key.section][line.key.property].push_back(line.value);
    }
    for (const auto& section : sections) {
        for (const auto& property : section.second) {
            cfg.setPropertyValue(section.first, property.first, property.second);
        }
    }
    return cfg;
}

std::string text(const BundleRequest& request) {
    std::string out = "; Written by applauncher-bundle.\n";
    const CfgFile::SectionName* current = nullptr;
    for (const Line& line : lines(request)) {
        if (!current || *current != line.key.section) {
            current = &line.key.section;
            out += std::string("[") + current->name() + "]\n";
        }
        out += std::string(line.key.property.name()) + "=" + line.value + "\n";
    }
    return out;
}

Outcome<void> verify(const std::string& path, const BundleRequest& request) {
    // The launcher's parser raises; its message is the fault's reason.
    try {
        return verify(CfgFile::load(path), path, request);
    } catch (const VtErrorBase& e) {
        return fault(e.rawMessage());
    }
}

Outcome<void> verify(const CfgFile& loaded, const std::string& path, const BundleRequest& request) {
    const CfgFile expected = model(request);
    std::vector<CfgKeys::Key> keys(std::begin(CfgKeys::read), std::end(CfgKeys::read));
    keys.insert(keys.end(), std::begin(CfgKeys::readByStartupCache),
                std::end(CfgKeys::readByStartupCache));
    for (const CfgKeys::Key& key : keys) {
        const CfgFile::Property* got = CfgKeys::find(loaded, key);
        const CfgFile::Property* wanted = CfgKeys::find(expected, key);
        if ((got == nullptr) != (wanted == nullptr) || (got && got->second != wanted->second)) {
            return fault(
                tstrings::any() << "\"" << path << "\" does not read back as written: "
                                << key.property.name() << " in [" << key.section.name()
                                << "] differs");
        }
    }
    return {};
}

} // namespace BundleCfg
