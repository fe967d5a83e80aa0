#include "StartupCache.h"

#include <cstdint>
#include <cstdlib>

#include "CfgKeys.h"
#include "FileUtils.h"

namespace StartupCache {

const char* const settingOn = "on";
const char* const settingOff = "off";
const char* const settingClassDataArchive = "class-data-archive";

namespace {

// The first runtime versions of each mechanism.
const int firstArchiveVersion = 17;
const int firstAotVersion = 25;

// Above this maximum heap the JVM gives up compressed object pointers, and
// a cache made with them no longer fits.
const unsigned long long largestCachedHeap = 31ULL << 30;

// Magic numbers of the runtime's archive headers: a static archive (what
// the AOT cache is) and a dynamic one (what -XX:ArchiveClassesAtExit
// writes).
const unsigned int staticArchiveMagic = 0xf00baba2u;
const unsigned int dynamicArchiveMagic = 0xf00baba8u;

const char* const releaseVersionKey = "JAVA_VERSION=";

// Option prefixes that choose sharing or a cache themselves.
const char* const sharingOptions[] = {
    "-Xshare",
    "-XX:SharedArchiveFile",
    "-XX:ArchiveClassesAtExit",
    "-XX:+AutoCreateSharedArchive",
    "-XX:-AutoCreateSharedArchive",
    "-XX:SharedClassListFile",
    "-XX:DumpLoadedClassList",
    "-XX:AOT",
    "-XX:+AOT",
    "-XX:-AOT",
};

// Options whose heap layout a cache made without them cannot serve.
const char* const heapLayoutOptions[] = {
    "-XX:+UseZGC",
    "-XX:+UseShenandoahGC",
    "-XX:-UseCompressedOops",
    "-XX:-UseCompressedClassPointers",
    "-XX:ObjectAlignmentInBytes",
};

const char* const maxHeapOptions[] = {"-Xmx", "-XX:MaxHeapSize="};

// Options of the java command whose value is the next argument and lists
// class-path or module-path entries.
const char* const classPathOptions[] = {"-cp", "-classpath", "--class-path"};
const char* const modulePathOptions[] = {"-p", "--module-path"};

bool startsWithAny(const std::string& text, const char* const* prefixes, size_t count) {
    for (size_t i = 0; i != count; ++i) {
        if (tstrings::startsWith(text, prefixes[i])) {
            return true;
        }
    }
    return false;
}

template <size_t N>
bool startsWithAny(const std::string& text, const char* const (&prefixes)[N]) {
    return startsWithAny(text, prefixes, N);
}

template <size_t N>
bool isOneOf(const std::string& text, const char* const (&names)[N]) {
    for (const char* name : names) {
        if (text == name) {
            return true;
        }
    }
    return false;
}

// The size that a -Xmx value such as "64g" names, in bytes; 0 when it is
// not a size.
unsigned long long heapSize(const std::string& value) {
    if (value.empty() || value[0] < '0' || value[0] > '9') {
        return 0;
    }
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    unsigned shift = 0;
    switch (*end) {
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    case 't': case 'T': shift = 40; ++end; break;
    default: break;
    }
    if (*end != '\0') {
        return 0;
    }
    if (number > (~0ULL >> shift)) {
        return ~0ULL;
    }
    return number << shift;
}

bool largeHeap(const std::string& option) {
    for (const char* prefix : maxHeapOptions) {
        if (tstrings::startsWith(option, prefix)) {
            return heapSize(option.substr(std::char_traits<char>::length(prefix))) >
                   largestCachedHeap;
        }
    }
    return false;
}

// The log categories of the cache, off: the runtime prints to standard
// output when a cache is missing, stale or being made.
void addSilence(tstring_array& options, const Runtime& runtime) {
    if (featureVersion(runtime.version) >= firstAotVersion) {
        options.push_back("-Xlog:aot*=off");
    }
    options.push_back("-Xlog:cds*=off");
}

// What a recording run prints outside those categories (the name of the
// file it recorded) goes to the VM's own output, which these turn off.
void addQuietVmOutput(tstring_array& options) {
    options.push_back("-XX:+UnlockDiagnosticVMOptions");
    options.push_back("-XX:-DisplayVMOutput");
}

tstring_array valuesOf(const CfgFile& cfg, const CfgKeys::Key& key) {
    const CfgFile::Property* p = CfgKeys::find(cfg, key);
    return p ? p->second : tstring_array();
}

uint64_t fnv1a(const std::string& text, uint64_t basis) {
    uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void appendHex(std::string& out, uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) {
        out += digits[(value >> shift) & 0xf];
    }
}

} // namespace

Setting settingOf(const CfgFile& cfg, bool* unknown) {
    if (unknown) {
        *unknown = false;
    }
    const CfgFile::Property* p = CfgKeys::find(cfg, CfgKeys::startupCache);
    if (!p) {
        return Setting::Off;
    }
    const std::string value = CfgFile::asString(*p);
    if (value == settingOn) {
        return Setting::On;
    }
    if (value == settingClassDataArchive) {
        return Setting::ClassDataArchive;
    }
    if (unknown && value != settingOff) {
        *unknown = true;
    }
    return Setting::Off;
}

std::string releaseVersion(const std::string& releaseText) {
    const std::string key = releaseVersionKey;
    std::string::size_type at = 0;
    while (at < releaseText.size()) {
        std::string::size_type end = releaseText.find('\n', at);
        if (end == std::string::npos) {
            end = releaseText.size();
        }
        const std::string line = releaseText.substr(at, end - at);
        if (tstrings::startsWith(line, key)) {
            std::string value = line.substr(key.size());
            if (!value.empty() && value.back() == '\r') {
                value.pop_back();
            }
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        at = end + 1;
    }
    return std::string();
}

int featureVersion(const std::string& version) {
    int number = 0;
    size_t i = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
        if (number > 100000) {
            return 0;
        }
        number = number * 10 + (version[i] - '0');
    }
    if (i == 0) {
        return 0;
    }
    // "1.8.0": the feature version is the second number.
    if (number == 1 && i < version.size() && version[i] == '.') {
        return featureVersion(version.substr(i + 1));
    }
    return number;
}

Choice choose(Setting setting, const Runtime& runtime, const tstring_array& jvmOptions) {
    Choice choice;
    if (setting == Setting::Off) {
        choice.why = "off";
        return choice;
    }
    const int feature = featureVersion(runtime.version);
    if (feature == 0) {
        choice.why = "the runtime's release file names no version";
        return choice;
    }
    if (feature < firstArchiveVersion) {
        choice.why = "the runtime is older than " + std::to_string(firstArchiveVersion);
        return choice;
    }
    for (const std::string& option : jvmOptions) {
        if (startsWithAny(option, sharingOptions)) {
            choice.why = "the JVM options choose class sharing themselves: " + option;
            return choice;
        }
        if (startsWithAny(option, heapLayoutOptions) || largeHeap(option)) {
            choice.why = "a cache cannot serve the heap layout of " + option;
            return choice;
        }
    }
    if (feature >= firstAotVersion && setting == Setting::On) {
        choice.mechanism = Mechanism::AotCache;
        return choice;
    }
    if (!runtime.hasBaseArchive) {
        choice.why = "the runtime has no base archive (lib/server/classes.jsa)";
        return choice;
    }
    choice.mechanism = Mechanism::ClassDataArchive;
    return choice;
}

const char* mechanismName(Mechanism mechanism) {
    switch (mechanism) {
    case Mechanism::AotCache: return "AOT cache";
    case Mechanism::ClassDataArchive: return "class-data archive";
    case Mechanism::None: break;
    }
    return "none";
}

const char* cacheSuffix(Mechanism mechanism) {
    return mechanism == Mechanism::AotCache ? ".aot" : ".jsa";
}

unsigned int cacheMagic(Mechanism mechanism) {
    return mechanism == Mechanism::AotCache ? staticArchiveMagic : dynamicArchiveMagic;
}

std::string keyName(const std::string& keyText) {
    std::string name;
    appendHex(name, fnv1a(keyText, 0xcbf29ce484222325ULL));
    appendHex(name, fnv1a(keyText, 0x84222325cbf29ce4ULL));
    return name;
}

std::string bundleFolderName(const std::string& rootDir, const std::string& executablePath) {
    return FileUtils::basename(executablePath) + "-" + keyName(rootDir).substr(0, 16);
}

tstring_array useOptions(Mechanism mechanism, const Runtime& runtime, const std::string& file) {
    tstring_array options;
    options.push_back(mechanism == Mechanism::AotCache ? "-XX:AOTCache=" + file
                                                       : "-XX:SharedArchiveFile=" + file);
    addSilence(options, runtime);
    return options;
}

tstring_array recordOptions(Mechanism mechanism, const Runtime& runtime,
                            const std::string& tmpFile) {
    tstring_array options;
    if (mechanism == Mechanism::AotCache) {
        options.push_back("-XX:AOTMode=record");
        options.push_back("-XX:AOTConfiguration=" + tmpFile);
    } else {
        options.push_back("-XX:ArchiveClassesAtExit=" + tmpFile);
    }
    addSilence(options, runtime);
    addQuietVmOutput(options);
    return options;
}

tstring_array createOptions(const std::string& configuration, const std::string& tmpCache) {
    tstring_array options;
    options.push_back("-XX:AOTMode=create");
    options.push_back("-XX:AOTConfiguration=" + configuration);
    options.push_back("-XX:AOTCache=" + tmpCache);
    options.push_back("-Xlog:aot*=off");
    options.push_back("-Xlog:cds*=off");
    addQuietVmOutput(options);
    return options;
}

tstring_array cacheJavaOptions(const CfgFile& cfg) {
    return valuesOf(cfg, CfgKeys::cacheJavaOptions);
}

tstring_array recordJavaOptions(const CfgFile& cfg) {
    return valuesOf(cfg, CfgKeys::recordJavaOptions);
}

std::vector<PathEntry> pathEntries(const tstring_array& jvmOptions) {
    std::vector<PathEntry> entries;
    const auto addList = [&entries](const std::string& list, bool modulePath) {
        tstring_array parts;
        tstrings::split(parts, list, std::string(1, ':'), tstrings::KeepEmpty);
        if (list.empty()) {
            parts.push_back(std::string());
        }
        for (const std::string& part : parts) {
            entries.push_back(PathEntry{part, modulePath});
        }
    };
    for (size_t i = 0; i < jvmOptions.size(); ++i) {
        const std::string& option = jvmOptions[i];
        const bool hasNext = i + 1 < jvmOptions.size();
        if (isOneOf(option, classPathOptions) && hasNext) {
            addList(jvmOptions[++i], false);
        } else if (isOneOf(option, modulePathOptions) && hasNext) {
            addList(jvmOptions[++i], true);
        } else if (tstrings::startsWith(option, "--class-path=")) {
            addList(option.substr(13), false);
        } else if (tstrings::startsWith(option, "--module-path=")) {
            addList(option.substr(14), true);
        } else if (option == "-jar" && hasNext) {
            entries.push_back(PathEntry{jvmOptions[++i], false});
        }
    }
    return entries;
}

} // namespace StartupCache
