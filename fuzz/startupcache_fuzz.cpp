// Any bytes as a runtime's release file and, line by line, as JVM options:
// the start-up cache's version reading, mechanism choice and path entries
// never fail, and what they give is consistent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StartupCache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    StartupCache::Runtime runtime;
    runtime.version = StartupCache::releaseVersion(text);
    runtime.hasBaseArchive = size % 2 == 0;
    const int feature = StartupCache::featureVersion(runtime.version);

    tstring_array options;
    tstrings::split(options, text, "\n", tstrings::KeepEmpty);
    for (const StartupCache::Setting setting :
         {StartupCache::Setting::On, StartupCache::Setting::ClassDataArchive}) {
        const StartupCache::Choice choice = StartupCache::choose(setting, runtime, options);
        // A mechanism only for a runtime that has it, and a reason for none.
        if ((choice.mechanism != StartupCache::Mechanism::None && feature < 17) ||
            (choice.mechanism == StartupCache::Mechanism::AotCache && feature < 25) ||
            (choice.mechanism == StartupCache::Mechanism::None) == choice.why.empty()) {
            std::abort();
        }
    }
    // A main JAR keeps its colons; a path list never leaves one in an entry.
    for (const StartupCache::PathEntry& entry : StartupCache::pathEntries(options)) {
        if (entry.path.find(':') != std::string::npos &&
            std::find(options.begin(), options.end(), entry.path) == options.end()) {
            std::abort();
        }
    }
    return 0;
}
