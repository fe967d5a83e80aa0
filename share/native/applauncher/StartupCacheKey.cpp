#include "StartupCacheKey.h"

#include <cstdlib>

#include "CacheFiles.h"
#include "CfgKeys.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "StartupCacheFolder.h"

namespace StartupCache {

namespace {

using namespace CacheFiles;

// The JVM's own environment variables that add options.
const char* const optionVariables[] = {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS",
                                       "_JAVA_OPTIONS"};

const char* const baseArchive = "lib/server/classes.jsa";
const char* const moduleImage = "lib/modules";

void appendField(std::string& key, const char* name, const std::string& value) {
    key += name;
    key += ' ';
    key += std::to_string(value.size());
    key += ':';
    key += value;
    key += '\n';
}

std::string factsField(const FileFacts& facts) {
    if (!facts.exists) {
        return "missing";
    }
    return std::to_string(facts.size) + " " + std::to_string(facts.mtimeSec) + "." +
           std::to_string(facts.mtimeNsec);
}

bool hasJarSuffix(const std::string& name) {
    return tstrings::endsWith(name, ".jar") || tstrings::endsWith(name, ".JAR");
}

} // namespace

Inputs gatherInputs(const Jvm& jvm, size_t appArgCount) {
    Inputs in;
    // The JVM finds its home from the real path of the launcher library:
    // <home>/lib/libjli, or <home>/lib/jli/libjli in older runtimes.
    std::string libDir = FileUtils::dirname(realPathOr(jvm.getPath()));
    if (FileUtils::basename(libDir) == "jli") {
        libDir = FileUtils::dirname(libDir);
    }
    in.runtime.home = FileUtils::dirname(libDir);
    std::string release;
    if (readFile(FileUtils::combinePath(in.runtime.home, "release"), maximumTextSize,
                 release)) {
        in.runtime.version = releaseVersion(release);
    }
    in.runtime.hasBaseArchive =
        factsOf(FileUtils::combinePath(in.runtime.home, baseArchive)).regular;

    const tstring_array& args = jvm.getArgs();
    const size_t end = args.size() >= appArgCount ? args.size() - appArgCount : 0;
    for (size_t i = 1; i < end; ++i) {
        in.options.push_back(args[i]);
    }
    for (const char* name : optionVariables) {
        if (const char* value = std::getenv(name)) {
            appendField(in.envText, "env", std::string(name) + "=" + value);
            tstring_array parts;
            tstrings::split(parts, value, " ");
            for (const std::string& part : parts) {
                if (!part.empty()) {
                    in.envOptions.push_back(part);
                }
            }
        }
    }
    return in;
}

std::string makeKeyText(const Inputs& in, Mechanism mechanism, const CfgFile& cfg,
                        std::string& why) {
    std::string key = "vantrel-startup-cache 1\n";
    appendField(key, "runtime", in.runtime.home);
    appendField(key, "version", in.runtime.version);
    appendField(key, "mechanism", mechanismName(mechanism));
    appendField(key, "jvm", factsField(factsOf(
                                FileUtils::combinePath(in.runtime.home, StartupCacheFolder::jvmLibrary))));
    appendField(key, "modules",
                factsField(factsOf(FileUtils::combinePath(in.runtime.home, moduleImage))));
    for (const std::string& option : in.options) {
        appendField(key, "option", option);
    }
    key += in.envText;
    const auto addEntry = [&key](const std::string& path, const char* kind) {
        const std::string real = realPathOr(path);
        appendField(key, kind, real);
        appendField(key, "facts", factsField(factsOf(real)));
    };
    for (const PathEntry& entry : pathEntries(in.options)) {
        const std::string& path = entry.path;
        if (!entry.modulePath && (path == "*" || tstrings::endsWith(path, "/*"))) {
            const std::string dir = path.size() == 1 ? "." : path.substr(0, path.size() - 2);
            appendField(key, "wildcard", realPathOr(dir));
            for (const std::string& name : listDir(dir)) {
                if (hasJarSuffix(name)) {
                    addEntry(FileUtils::combinePath(dir, name), "jar");
                }
            }
            continue;
        }
        const FileFacts facts = factsOf(path.empty() ? "." : path);
        if (facts.directory) {
            if (!entry.modulePath) {
                // The JVM loads a folder's classes afresh and caches none of
                // them; a change inside would go unseen by the key.
                why = "a class-path entry is a folder: " + path;
                return std::string();
            }
            appendField(key, "module-folder", realPathOr(path));
            for (const std::string& name : listDir(path)) {
                addEntry(FileUtils::combinePath(path, name), "module");
            }
            continue;
        }
        addEntry(path, entry.modulePath ? "module" : "class");
    }
    if (const CfgFile::Property* version = CfgKeys::find(cfg, CfgKeys::appVersion)) {
        appendField(key, "app-version", CfgFile::asString(*version));
    }
    if (key.size() > maximumKeySize) {
        // A stamp too long to read would have every start make the cache
        // again.
        why = "the key is longer than the " + std::to_string(maximumKeySize) +
              " bytes that its stamp holds";
        return std::string();
    }
    return key;
}

} // namespace StartupCache
