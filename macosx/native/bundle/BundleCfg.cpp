#include "BundleCfg.h"

#include <map>
#include <vector>

#include "VtError.h"

namespace {

struct Line {
    CfgFile::SectionName section;
    CfgFile::PropertyName property;
    std::string value;
};

// The configuration as lines, in file order; each section's lines together.
std::vector<Line> lines(const BundleRequest& request) {
    const std::string appDir = "$APPDIR/";
    std::vector<Line> result;
    const CfgFile::SectionName& app = SectionName::Application;
    switch (request.mainKind) {
    case BundleRequest::MainJar:
        result.push_back({app, PropertyName::mainjar, appDir + request.main});
        break;
    case BundleRequest::MainClass:
        result.push_back({app, PropertyName::mainclass, request.main});
        break;
    case BundleRequest::MainModule:
        result.push_back({app, PropertyName::mainmodule, request.main});
        break;
    }
    for (const std::string& entry : request.classPath) {
        result.push_back({app, PropertyName::classpath, appDir + entry});
    }
    for (const std::string& entry : request.modulePath) {
        result.push_back({app, PropertyName::modulepath, appDir + entry});
    }
    if (request.splash) {
        result.push_back({app, PropertyName::splash, appDir + *request.splash});
    }
    if (request.runtimePath) {
        result.push_back({app, PropertyName::runtime, *request.runtimePath});
    }
    for (const std::string& option : request.javaOptions) {
        result.push_back({SectionName::JavaOptions, PropertyName::javaOptions, option});
    }
    for (const std::string& argument : request.arguments) {
        result.push_back({SectionName::ArgOptions, PropertyName::arguments, argument});
    }
    return result;
}

const CfgFile::SectionName writtenSections[] = {
    SectionName::Application, SectionName::JavaOptions, SectionName::ArgOptions};

} // namespace

namespace BundleCfg {

CfgFile model(const BundleRequest& request) {
    CfgFile cfg;
    std::map<CfgFile::SectionName, CfgFile::Properties> sections;
    for (const Line& line : lines(request)) {
        sections[line.section][line.property].push_back(line.value);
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
        if (!current || *current != line.section) {
            current = &line.section;
            out += std::string("[") + line.section.name() + "]\n";
        }
        out += std::string(line.property.name()) + "=" + line.value + "\n";
    }
    return out;
}

void verify(const std::string& path, const BundleRequest& request) {
    const CfgFile loaded = CfgFile::load(path);
    const CfgFile expected = model(request);
    for (const CfgFile::SectionName& section : writtenSections) {
        if (loaded.getProperties(section) != expected.getProperties(section)) {
            VT_THROW(tstrings::any() << "\"" << path << "\" does not read back as written: ["
                                     << section.name() << "] differs");
        }
    }
}

} // namespace BundleCfg
