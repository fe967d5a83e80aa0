/*
 * Builds a bundle in a hidden folder next to its target and gives it the target's name by
 * renaming. The helpers form and recognise the hidden names, so that make can first clear what
 * dead processes left for the same target and then create its own folder with mkdtemp. The caller
 * fills that folder through path() and calls commit, which moves it into place, replacing an
 * existing bundle if asked. The committed flag decides who owns the folder: while it is false the
 * destructor deletes the folder, so a failure on the way leaves the cleanup to it.
 */
#include "bundlesign/Staging.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FolderNames.h"
#include "PathName.h"
#include "PathSwap.h"
#include "ToolOutput.h"
#include "bundlesign/TreeCopy.h"

namespace {

using Result = Outcome<void>;

// The longest file name the file systems a bundle lands on take (ext4,
// APFS, HFS+).
const std::string::size_type maxNameBytes = 255;

// What mkdtemp fills in.
const std::string randomPart = "XXXXXX";

// A target given without a folder lies in the current one, and "." keeps the joined path relative:
// "/" + name would point at the root.
std::string parentOf(const std::string& target) {
    const std::string parent = PathName::folderOf(target);
    return parent.empty() ? std::string(".") : parent;
}

// `name` cut to at most `size` bytes, never inside a UTF-8 sequence
// (APFS takes only valid UTF-8 names).
std::string cutName(const std::string& name, std::string::size_type size) {
    if (name.size() <= size) {
        return name;
    }
    // name[size] is the first byte dropped, and a continuation byte (10xxxxxx) there means the cut
    // splits a character. "aé" is 61 C3 A9: cut to 2, the dropped A9 moves the cut to 1, where C3
    // starts a character, and "a" is left.
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
        --size;
    }
    return name.substr(0, size);
}

// ".<name>.<tag>." with the name cut so that the random part fits.
std::string hiddenPrefix(const std::string& target, const std::string& tag) {
    // Two dots, the tag, a dot and the six random characters: a tag of 12345 takes 14 bytes and
    // leaves 241 for the name.
    const std::string::size_type fixed = 1 + 1 + tag.size() + 1 + randomPart.size();
    return "." + cutName(PathName::nameOf(target), maxNameBytes - fixed) + "." + tag + ".";
}

Outcome<std::string> uniqueBeside(const std::string& target, const std::string& tag) {
    const std::string pattern = parentOf(target) + "/" + hiddenPrefix(target, tag) + randomPart;
    // mkdtemp writes the chosen characters over the Xs, so it needs a writable, terminated copy;
    // pattern stays intact for the message.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        return Outcome<std::string>::failure("mkdtemp(" + pattern + ") failed. Error: " +
                                             std::strerror(errno));
    }
    return std::string(buf.data());
}

// Reads errno, so a caller that cleans up first has to put the rename's value back.
std::string renameFault(const char* call, const std::string& from, const std::string& to) {
    return std::string(call) + "(" + from + ", " + to + ") failed. Error: " + std::strerror(errno);
}

// The maker's process id in `name` when it is a staging folder's name of
// `target` (whichever length its id has), else 0.
pid_t stagingMaker(const std::string& name, const std::string& target) {
    if (name.size() < randomPart.size() + 1) {
        return 0;
    }
    // The name is read from its end, since the target's name may hold dots itself. In
    // ".X.app.4711.Ab12Cd" idEnd is 11 and idStart 6, which gives the id 4711.
    const std::string::size_type idEnd = name.size() - randomPart.size() - 1;
    if (name[idEnd] != '.') {
        return 0;
    }
    const std::string::size_type idStart = name.rfind('.', idEnd - 1);
    if (idStart == std::string::npos || idStart + 1 == idEnd || idEnd - idStart > 11) {
        return 0;
    }
    const std::string id = name.substr(idStart + 1, idEnd - idStart - 1);
    // Building the prefix again from the id repeats the cut that this id's length caused, so
    // shortened names match too. A folder set aside under the tag "old" fails the digit test and
    // is never taken for a stale one.
    if (id.find_first_not_of("0123456789") != std::string::npos ||
        name.compare(0, idEnd + 1, hiddenPrefix(target, id)) != 0) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(id.c_str(), nullptr, 10));
}

// Signal 0 delivers nothing and only tests for the process. Another user's process gives EPERM and
// counts as alive, as does a new process that got the same id.
bool isGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Staging folders of `target` that a killed run left behind.
void removeStale(const std::string& target) {
    const std::string parent = parentOf(target);
    std::vector<std::pair<std::string, pid_t>> stale;
    for (const std::string& name : folderNames(parent).names) {
        const pid_t maker = stagingMaker(name, target);
        if (maker > 0 && maker != ::getpid() && isGone(maker)) {
            stale.emplace_back(parent + "/" + name, maker);
        }
    }
    for (const auto& entry : stale) {
        struct stat st;
        // A file or symbolic link that merely has such a name is left alone. A failed removal is
        // reported and does not stop the new run.
        if (::lstat(entry.first.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        const Result removed = TreeCopy::removeTree(entry.first);
        if (removed) {
            ToolOutput::report("removed \"" + entry.first +
                               "\", left unfinished by an earlier run (process " +
                               std::to_string(entry.second) + ") that is gone");
        } else {
            ToolOutput::report("could not remove \"" + entry.first +
                               "\", left unfinished by an earlier run: " + removed.problem());
        }
    }
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

Outcome<Staging> Staging::make(const std::string& target) {
    removeStale(target);
    const Outcome<std::string> dir = uniqueBeside(target, std::to_string(::getpid()));
    if (!dir) {
        return Outcome<Staging>::failure(dir.problem());
    }
    return Staging(target, *dir);
}

Staging::Staging(const std::string& target, const std::string& dir) : target(target), dir(dir) {}

Staging::Staging(Staging&& other)
    : target(std::move(other.target)), dir(std::move(other.dir)), committed(other.committed) {
    // What was moved from owns no folder.
    other.committed = true;
}

// A failed removal can only be reported here, as a destructor has no result to return.
Staging::~Staging() {
    if (committed) {
        return;
    }
    const Result removed = TreeCopy::removeTree(dir);
    if (!removed) {
        ToolOutput::report("could not remove \"" + dir + "\": " + removed.problem());
    }
}

Outcome<void> Staging::checkReplaceable(const std::string& target) {
    struct stat st;
    // A symbolic link is refused even when it leads to a bundle, because lstat sees the link
    // itself.
    if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return Result::failure("\"" + target +
                               "\" exists and is not a folder: --force replaces only a bundle");
    }
    const std::string contents = target + "/Contents";
    if (!exists(contents + "/Info.plist") && !exists(contents + "/MacOS")) {
        return Result::failure("\"" + target +
                               "\" is a folder but no bundle (it has neither "
                               "Contents/Info.plist nor Contents/MacOS): --force "
                               "replaces only a bundle");
    }
    return {};
}

Outcome<std::string> Staging::commit(bool replace) {
    using Warning = Outcome<std::string>;
    // Done before any rename, so that the bundle has its final permissions when it appears under
    // the target's name; a umask of 022 gives 0755.
    if (::chmod(dir.c_str(), TreeCopy::lessUmask(0777)) != 0) {
        return Warning::failure("chmod(" + dir + ") failed. Error: " + std::strerror(errno));
    }
    if (exists(target) && !replace) {
        return Warning::failure("\"" + target + "\" exists: give --force to replace it");
    }
    if (!exists(target)) {
        if (::rename(dir.c_str(), target.c_str()) != 0) {
            return Warning::failure(renameFault("rename", dir, target));
        }
        committed = true;
        return std::string();
    }
    // Looked at again: what is there may have changed during the copy.
    if (const Result replaceable = checkReplaceable(target); !replaceable) {
        return Warning::failure(replaceable.problem());
    }
    std::string replaced;
    switch (PathSwap::swap(dir, target)) {
    case PathSwap::Result::Swapped:
        // The staging folder's name now holds the replaced bundle; a kill
        // before it is gone leaves it to a later run as a stale staging
        // folder.
        replaced = dir;
        break;
    case PathSwap::Result::Failed:
        return Warning::failure(renameFault(PathSwap::call, dir, target));
    case PathSwap::Result::Unsupported: {
        // A fresh name that nothing else takes: mkdtemp makes it, and the
        // rename replaces the empty folder.
        const Outcome<std::string> aside = uniqueBeside(target, "old");
        if (!aside) {
            return Warning::failure(aside.problem());
        }
        replaced = *aside;
        if (::rename(target.c_str(), replaced.c_str()) != 0) {
            const int error = errno;
            ::rmdir(replaced.c_str());
            // rmdir may have changed errno, and renameFault must describe the rename that failed.
            errno = error;
            return Warning::failure(renameFault("rename", target, replaced));
        }
        if (::rename(dir.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::rename(replaced.c_str(), target.c_str());
            errno = error;
            return Warning::failure(renameFault("rename", dir, target));
        }
        break;
    }
    }
    // Set before the removal: the new bundle is in place, and after a swap dir names the replaced
    // one. If removing that fails, the caller gets a warning within a success, and the destructor
    // does not try again.
    committed = true;
    const Result removed = TreeCopy::removeTree(replaced);
    if (!removed) {
        return "the replaced bundle is left at \"" + replaced + "\": " + removed.problem();
    }
    return std::string();
}
