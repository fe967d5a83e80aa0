/*
 * Makes a hidden folder next to the target, lets the caller fill it, and swaps it in by renaming.
 * The committed flag decides what the destructor does: it removes the folder unless commit got as
 * far as the final rename, so an exception on the way cleans up after itself.
 */
#include "Staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FileUtils.h"
#include "TreeCopy.h"
#include "VtError.h"

namespace {

// For target out/My.app and kind ".old" the pattern is out/.My.app.old.XXXXXX. mkdtemp writes the
// chosen name over the X's, hence the writable, NUL-terminated copy.
std::string uniqueBeside(const std::string& target, const char* kind) {
    const std::string parent = FileUtils::dirname(target);
    std::string pattern = (parent.empty() ? std::string(".") : parent) + "/." +
                          FileUtils::basename(target) + kind + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        const std::string error = lastCRTError();
        VT_THROW(tstrings::any() << "mkdtemp(" << pattern << ") failed. Error: " << error);
    }
    return buf.data();
}

[[noreturn]] void failRename(const std::string& from, const std::string& to) {
    const std::string error = lastCRTError();
    VT_THROW(tstrings::any() << "rename(" << from << ", " << to << ") failed. Error: "
                             << error);
}

} // namespace

Staging::Staging(const std::string& target) : target(target), dir(uniqueBeside(target, "")) {}

Staging::~Staging() {
    if (committed) {
        return;
    }
    // An exception leaving a destructor would end the process, so a failed removal is only
    // reported.
    try {
        TreeCopy::removeTree(dir);
    } catch (const VtErrorBase& e) {
        const std::string line = std::string("applauncher-bundle: could not remove \"") + dir +
                                 "\": " + e.rawMessage() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

std::string Staging::commit(bool replace) {
    // The umask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(dir.c_str(), 0777 & ~mask) != 0) {
        const std::string error = lastCRTError();
        VT_THROW(tstrings::any() << "chmod(" << dir << ") failed. Error: " << error);
    }
    struct stat st;
    // lstat does not follow links, so a dangling link at the target also counts as existing.
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && !replace) {
        VT_THROW(tstrings::any() << "\"" << target << "\" exists: give --force to replace it");
    }
    if (!exists) {
        if (::rename(dir.c_str(), target.c_str()) != 0) {
            failRename(dir, target);
        }
        committed = true;
        return std::string();
    }
    // A fresh name that nothing else takes: mkdtemp makes it, and the
    // rename replaces the empty folder.
    const std::string aside = uniqueBeside(target, ".old");
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        // rmdir may overwrite errno, which failRename still has to report.
        const int error = errno;
        ::rmdir(aside.c_str());
        errno = error;
        failRename(target, aside);
    }
    if (::rename(dir.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), target.c_str());
        errno = error;
        failRename(dir, target);
    }
    // The new bundle is in place from here on, so trouble with the old one is returned as a
    // warning instead of thrown.
    committed = true;
    try {
        TreeCopy::removeTree(aside);
    } catch (const VtErrorBase& e) {
        return tstrings::any() << "the replaced bundle is left at \"" << aside
                               << "\": " << e.rawMessage();
    }
    return std::string();
}
