#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

#include "CacheFiles.h"
#include "CacheKeyFiles.h"
#include "FileUtils.h"
#include "Logger.h"

namespace StartupCache {

const char* const creatorGone = "the creation of the AOT cache ended before it finished";
const char* const notMadeAgain = "not made again for this key";

namespace {

using namespace CacheFiles;

const size_t keyNameLength = 32;

// Bytes of an archive's magic number.
const size_t magicSize = 4;

// The markers of a start using the cache, of one in the making, of one
// that crashed with the cache, and of one recording it.
const char* const runInfix = ".run-";
const char* const newInfix = ".new-";
const char* const crashedInfix = ".crashed-";
const char* const recordingInfix = ".recording-";

// The file of a bundle's cache folder that names the bundle's real path.
const char* const bundleFile = "bundle";
// A bundle's folder unused this long, its bundle gone, is removed; one
// recording start looks at this many other folders.
const long long unusedFolderAge = 30LL * 24 * 60 * 60;
const size_t foldersLookedAt = 16;

bool hasMagic(const std::string& path, Mechanism mechanism) {
    const unsigned int magic = cacheMagic(mechanism);
    const unsigned char bytes[magicSize] = {
        static_cast<unsigned char>(magic & 0xff), static_cast<unsigned char>((magic >> 8) & 0xff),
        static_cast<unsigned char>((magic >> 16) & 0xff),
        static_cast<unsigned char>((magic >> 24) & 0xff)};
    return beginsWith(path, bytes, magicSize);
}

// A marker that exists only locked: made under another name, which the
// key's other starts leave alone (it is not locked yet), locked, then
// renamed.
int makeMarker(const std::string& prefix, const char* infix, std::string& markerPath) {
    const std::string pid = std::to_string(getpid());
    const std::string tmp = prefix + newInfix + pid;
    const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC;
    int fd = open(tmp.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a process that had this number before.
        unlink(tmp.c_str());
        fd = open(tmp.c_str(), flags, 0600);
    }
    if (fd < 0) {
        return -1;
    }
    markerPath = prefix + infix + pid;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(tmp.c_str(), markerPath.c_str()) != 0) {
        unlink(tmp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

KeyFiles keyFiles(const std::string& folder, const std::string& name, Mechanism mechanism) {
    KeyFiles files;
    files.prefix = FileUtils::combinePath(folder, name);
    files.cache = files.prefix + cacheSuffix(mechanism);
    files.stamp = files.prefix + ".stamp";
    files.lock = files.prefix + ".lock";
    files.bad = files.prefix + ".bad";
    files.creating = files.prefix + ".creating";
    return files;
}

bool isKeyFileName(const std::string& name) {
    if (name.size() <= keyNameLength || name[keyNameLength] != '.') {
        return false;
    }
    for (size_t i = 0; i != keyNameLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> badMarker(const std::string& badFile) {
    if (!linkFactsOf(badFile).exists) {
        return std::nullopt;
    }
    std::string text;
    if (!readOwnFile(badFile, maximumTextSize, text)) {
        text.clear();
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void markBad(const std::string& badFile, const std::string& why) {
    writeFileAtomically(badFile, badFile + ".tmp-" + std::to_string(getpid()), why + "\n");
}

bool isStampedCache(const std::string& cacheFile, const std::string& stampFile,
                    const std::string& keyText) {
    std::string stamp;
    if (!readOwnFile(stampFile, maximumTextSize, stamp)) {
        return false;
    }
    const std::string::size_type newline = stamp.find('\n');
    if (newline == std::string::npos || stamp.compare(newline + 1, std::string::npos,
                                                      keyText) != 0) {
        return false;
    }
    const FileFacts facts = linkFactsOf(cacheFile);
    return facts.regular && facts.own && stamp.compare(0, newline, stampText(facts)) == 0;
}

// The stamp comes first: a reader that sees the cache then finds its
// stamp.
bool putInPlace(const std::string& tmp, Mechanism mechanism, const std::string& cacheFile,
                const std::string& stampFile, const std::string& keyText) {
    const FileFacts facts = linkFactsOf(tmp);
    if (!facts.regular || !facts.own || facts.size <= static_cast<long long>(magicSize) ||
        !hasMagic(tmp, mechanism) || chmod(tmp.c_str(), 0444) != 0) {
        return false;
    }
    const FileFacts stamped = linkFactsOf(tmp);
    if (!writeFileAtomically(stampFile, stampFile + ".tmp-" + std::to_string(getpid()),
                             stampText(stamped) + "\n" + keyText)) {
        return false;
    }
    return rename(tmp.c_str(), cacheFile.c_str()) == 0;
}

void dropCache(const KeyFiles& files, const std::string& why) {
    VT_LOG_TRACE("Startup cache: dropping \"" << files.cache << "\": " << why);
    unlink(files.stamp.c_str());
    removeTree(files.cache);
    markBad(files.bad, why);
}

void sweep(const std::string& folder, const std::string& name, const KeyFiles& files) {
    const std::vector<std::string> names = listDir(folder);
    std::set<std::string> busyKeys;
    for (const std::string& file : names) {
        if (!isKeyFileName(file) || file.compare(0, keyNameLength, name) == 0 ||
            !tstrings::endsWith(file, ".lock")) {
            continue;
        }
        const std::string path = FileUtils::combinePath(folder, file);
        const int fd = tryLock(path, false);
        if (fd < 0) {
            busyKeys.insert(file.substr(0, keyNameLength));
        } else {
            unlink(path.c_str());
            close(fd);
        }
    }
    for (const std::string& file : names) {
        if (!isKeyFileName(file)) {
            continue;
        }
        const std::string path = FileUtils::combinePath(folder, file);
        const std::string fileKey = file.substr(0, keyNameLength);
        const std::string rest = file.substr(keyNameLength);
        const bool isMarker = tstrings::startsWith(rest, runInfix);
        const bool isNewMarker = tstrings::startsWith(rest, newInfix);
        const bool isCrashMarker = tstrings::startsWith(rest, crashedInfix);
        const bool isRecordingMarker = tstrings::startsWith(rest, recordingInfix);
        const bool anyMarker = isMarker || isNewMarker || isCrashMarker || isRecordingMarker;
        if (fileKey == name) {
            // This very process before the runtime's launcher library
            // executed it again (it may, to set its library path): the
            // marker is replaced, not taken for a crash.
            const std::string pid = std::to_string(getpid());
            if (rest == runInfix + pid || rest == recordingInfix + pid) {
                continue;
            }
            if (anyMarker && !isNewMarker) {
                const int fd = tryLock(path, false);
                if (fd >= 0) {
                    if (isCrashMarker) {
                        dropCache(files, "a start that used the cache crashed");
                    } else if (isRecordingMarker) {
                        markBad(files.bad, "a start that recorded the cache ended before it "
                                           "finished");
                    }
                    unlink(path.c_str());
                    close(fd);
                }
            }
            continue;
        }
        if (busyKeys.count(fileKey) || tstrings::endsWith(rest, ".lock")) {
            continue;
        }
        if (anyMarker) {
            const int fd = tryLock(path, false);
            if (fd < 0) {
                continue;
            }
            unlink(path.c_str());
            close(fd);
            continue;
        }
        VT_LOG_TRACE("Startup cache: removing \"" << path << "\" of a key no longer current");
        removeTree(path);
    }
}

void removeLeftovers(const std::string& folder, const std::string& name) {
    for (const std::string& file : listDir(folder)) {
        if (file.compare(0, keyNameLength, name) == 0 &&
            file.compare(keyNameLength, 5, ".tmp-") == 0) {
            unlink(FileUtils::combinePath(folder, file).c_str());
        }
    }
}

// Says which bundle the folder serves, and removes the folders of bundles
// gone that have not been used for a while: a start that uses a cache
// changes its folder (its marker comes and goes), so a folder's
// modification time is its last use.  A few folders at a time, from a
// place that moves, so that a start never pays for many.
void sweepBundles(const StartupCacheFolder::Place& place, const std::string& rootDir,
                  long long now) {
    const std::string own = FileUtils::combinePath(place.folder, bundleFile);
    std::string named;
    if (!readOwnFile(own, maximumTextSize, named) || named != rootDir) {
        writeFileAtomically(own, own + ".tmp-" + std::to_string(getpid()), rootDir);
    }
    const std::vector<std::string> names = listDir(place.bundles);
    const size_t first = names.empty() ? 0 : static_cast<size_t>(getpid()) % names.size();
    for (size_t i = 0; i != std::min(names.size(), foldersLookedAt); ++i) {
        const std::string path =
            FileUtils::combinePath(place.bundles, names[(first + i) % names.size()]);
        const FileFacts facts = linkFactsOf(path);
        if (path == place.folder || !facts.directory || !facts.own ||
            now - facts.mtimeSec < unusedFolderAge) {
            continue;
        }
        std::string bundle;
        if (readOwnFile(FileUtils::combinePath(path, bundleFile), maximumTextSize, bundle) &&
            factsOf(bundle).directory) {
            continue;
        }
        VT_LOG_TRACE("Startup cache: removing \"" << path << "\" of a bundle no longer there");
        removeTree(path);
    }
    if (!place.former.empty()) {
        for (const std::string& file : listDir(place.former)) {
            if (isKeyFileName(file)) {
                removeTree(FileUtils::combinePath(place.former, file));
            }
        }
    }
}

int makeRunMarker(const std::string& prefix, std::string& markerPath) {
    return makeMarker(prefix, runInfix, markerPath);
}

int makeRecordingMarker(const std::string& prefix, std::string& markerPath) {
    return makeMarker(prefix, recordingInfix, markerPath);
}

std::string crashMarkerName(const std::string& prefix) {
    return prefix + crashedInfix + std::to_string(getpid());
}

} // namespace StartupCache
