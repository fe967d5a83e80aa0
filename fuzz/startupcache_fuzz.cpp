// Any bytes as a runtime's release file and, line by line, as JVM options:
// the start-up cache's version reading, mechanism choice and path entries
// never fail, and what they give is consistent; the key made of those
// options reads back field by field.  The same bytes, in a cache folder of
// this process's own, as a finished archive put in place (only one that
// begins with the archive's magic), as the stamp a later start reads (the
// cache used only when it is the very stamp written) and as the text of a
// key marked bad (read back as written).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "CacheFiles.h"
#include "CacheKeyFiles.h"
#include "CfgFile.h"
#include "FuzzScratch.h"
#include "StartupCache.h"
#include "StartupCacheKey.h"

namespace {

std::string scratch;
std::string folder;
CfgFile cfg;

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "startupcache_fuzz: %s\n", why);
    std::abort();
}

void require(bool condition, const char* why) {
    if (!condition) {
        fail(why);
    }
}

// The values of the fields "<name> <length>:<value>\n" named `name`, or
// a failure when the text after its first line is not such fields.
bool fieldValues(const std::string& key, const std::string& name, tstring_array& values) {
    std::size_t at = key.find('\n');
    if (at == std::string::npos) return false;
    for (++at; at != key.size();) {
        const std::size_t blank = key.find(' ', at);
        const std::size_t colon = key.find(':', at);
        if (blank == std::string::npos || colon == std::string::npos || colon < blank) return false;
        const std::string length = key.substr(blank + 1, colon - blank - 1);
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
            length.size() > 9) {
            return false;
        }
        const std::size_t size = std::stoul(length);
        if (colon + 1 + size >= key.size() || key[colon + 1 + size] != '\n') return false;
        if (key.compare(at, blank - at, name) == 0) {
            values.push_back(key.substr(colon + 1, size));
        }
        at = colon + 1 + size + 1;
    }
    return true;
}

void checkCacheFiles(const std::string& bytes, const std::string& keyText,
                     StartupCache::Mechanism mechanism) {
    using namespace CacheFiles;
    const StartupCache::KeyFiles files =
        StartupCache::keyFiles(folder, StartupCache::keyName(keyText), mechanism);
    for (const std::string* path : {&files.cache, &files.stamp, &files.lock, &files.bad}) {
        require(StartupCache::isKeyFileName(path->substr(folder.size() + 1)),
                "a key file whose name is not a key file's");
    }
    removeTree(files.cache);
    const std::string tmp = files.prefix + ".tmp-fuzz";
    require(writeFileAtomically(tmp, tmp + ".w", bytes), "a file cannot be written");
    std::string back;
    require(readOwnFile(tmp, bytes.size(), back) && back == bytes, "a file does not read back");
    require(bytes.empty() || !readOwnFile(tmp, bytes.size() - 1, back),
            "a file longer than the bound is read");

    const unsigned magic = StartupCache::cacheMagic(mechanism);
    const bool archive = bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == (magic & 0xff) &&
                         static_cast<unsigned char>(bytes[1]) == ((magic >> 8) & 0xff) &&
                         static_cast<unsigned char>(bytes[2]) == ((magic >> 16) & 0xff) &&
                         static_cast<unsigned char>(bytes[3]) == ((magic >> 24) & 0xff);
    const bool placed = StartupCache::putInPlace(tmp, mechanism, files.cache, files.stamp, keyText);
    require(placed == archive, "an archive put in place is not one that begins with its magic");
    if (placed) {
        require(StartupCache::isStampedCache(files.cache, files.stamp, keyText),
                "a cache put in place is not the stamped one");
        require(!StartupCache::isStampedCache(files.cache, files.stamp, keyText + "x"),
                "a cache stamped for one key is used for another");
        std::string stamp;
        require(readOwnFile(files.stamp, maximumTextSize, stamp), "a stamp cannot be read");
        require(writeFileAtomically(files.stamp, files.stamp + ".w", bytes),
                "a stamp cannot be written");
        require(StartupCache::isStampedCache(files.cache, files.stamp, keyText) == (bytes == stamp),
                "a cache used with a stamp that is not the one written");
    } else {
        removeTree(tmp);
        require(!StartupCache::isStampedCache(files.cache, files.stamp, keyText),
                "a cache used that was never put in place");
    }

    StartupCache::markBad(files.bad, bytes);
    const std::optional<std::string> bad = StartupCache::badMarker(files.bad);
    require(bad && *bad == bytes, "a key's bad marker does not read back");
    removeTree(files.bad);
    removeTree(files.stamp);
    removeTree(files.cache);
    require(listDir(folder).empty(), "files left in the cache folder");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fuzz::makeScratch("startupcache_fuzz");
    folder = scratch + "/cache/bundle";
    if (!CacheFiles::makeDirs(folder) || !CacheFiles::folderProblem(scratch, folder).empty()) {
        std::fprintf(stderr, "startupcache_fuzz: no cache folder of its own\n");
        std::exit(1);
    }
    // Class-path entries name files of the scratch folder only.
    if (chdir(scratch.c_str()) != 0) {
        std::perror("startupcache_fuzz: chdir");
        std::exit(1);
    }
    std::istringstream text("[Application]\napp.version=1.0\n");
    cfg = CfgFile::load(text, "fuzz.cfg");
    return 0;
}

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

    // The key, of options that name nothing outside the scratch folder.
    StartupCache::Inputs in;
    in.runtime = runtime;
    in.runtime.home = scratch + "/jdk";
    for (const std::string& option : options) {
        if (option.find('/') == std::string::npos && option.find("..") == std::string::npos) {
            in.options.push_back(option);
        }
    }
    const StartupCache::Mechanism mechanism = size % 3 == 0
                                                  ? StartupCache::Mechanism::AotCache
                                                  : StartupCache::Mechanism::ClassDataArchive;
    std::string why;
    const std::string key = StartupCache::makeKeyText(in, mechanism, cfg, why);
    if (key.empty()) {
        require(!why.empty(), "no key and no reason");
    } else {
        tstring_array keptOptions;
        tstring_array versions;
        require(fieldValues(key, "option", keptOptions) && keptOptions == in.options &&
                    fieldValues(key, "version", versions) && versions.size() == 1 &&
                    versions.front() == runtime.version,
                "a key that does not read back");
    }
    checkCacheFiles(text, key.empty() ? why : key, mechanism);
    return 0;
}
