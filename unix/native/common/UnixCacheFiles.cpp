#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "CacheFiles.h"
#include "FileUtils.h"
#include "StartupCacheFolder.h"

namespace CacheFiles {

namespace {

// Bits of a folder's mode that let users other than its owner change what
// it holds.
const mode_t writableByOthers = S_IWGRP | S_IWOTH;

FileFacts factsFromStat(const struct stat& st) {
    FileFacts facts;
    facts.exists = true;
    facts.regular = S_ISREG(st.st_mode);
    facts.directory = S_ISDIR(st.st_mode);
    facts.own = st.st_uid == geteuid();
    facts.dev = static_cast<unsigned long long>(st.st_dev);
    facts.ino = static_cast<unsigned long long>(st.st_ino);
    facts.size = static_cast<long long>(st.st_size);
    StartupCacheFolder::modificationTime(st, facts.mtimeSec, facts.mtimeNsec);
    return facts;
}

// A regular file opened for reading, never waiting for a FIFO's writer;
// -1 for anything else.  `ownOnly`: not through a link, and the user's.
int openRegular(const std::string& path, bool ownOnly) {
    const int fd = open(path.c_str(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0));
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (ownOnly && st.st_uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readAll(int fd, size_t limit, std::string& out) {
    out.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit) {
            return false;
        }
    }
}

bool readRegular(const std::string& path, size_t limit, bool ownOnly, std::string& out) {
    const int fd = openRegular(path, ownOnly);
    if (fd < 0) {
        return false;
    }
    const bool ok = readAll(fd, limit, out);
    close(fd);
    return ok;
}

int createFresh(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::string quotedPath(const std::string& path) { return "\"" + path + "\""; }

} // namespace

FileFacts factsOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return FileFacts();
    }
    return factsFromStat(st);
}

FileFacts linkFactsOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return FileFacts();
    }
    return factsFromStat(st);
}

std::string stampText(const FileFacts& f) {
    return std::to_string(f.dev) + " " + std::to_string(f.ino) + " " +
           std::to_string(f.size) + " " + std::to_string(f.mtimeSec) + " " +
           std::to_string(f.mtimeNsec);
}

std::string realPathOr(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                            &std::free);
    return real ? std::string(real.get()) : path;
}

bool readFile(const std::string& path, size_t limit, std::string& out) {
    return readRegular(path, limit, false, out);
}

bool readOwnFile(const std::string& path, size_t limit, std::string& out) {
    return readRegular(path, limit, true, out);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& tmp,
                         const std::string& text) {
    int fd = createFresh(tmp);
    if (fd < 0 && errno == EEXIST) {
        // Left by a process that had this number before: the name is
        // removed, never opened.
        unlink(tmp.c_str());
        fd = createFresh(tmp);
    }
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, text);
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool makeEmptyFile(const std::string& path) {
    unlink(path.c_str());
    const int fd = createFresh(path);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool makeDirs(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const std::string parent = FileUtils::dirname(path);
    if (!parent.empty() && parent != path && !makeDirs(parent)) {
        return false;
    }
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string folderProblem(const std::string& base, const std::string& folder) {
    struct stat st;
    for (std::string dir = folder; dir.size() > base.size(); dir = FileUtils::dirname(dir)) {
        if (lstat(dir.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            return "the cache folder " + quotedPath(dir) + " is a symbolic link";
        }
        if (!S_ISDIR(st.st_mode)) {
            return "the cache folder " + quotedPath(dir) + " is not a folder";
        }
        if (st.st_uid != geteuid()) {
            return "the cache folder " + quotedPath(dir) + " belongs to another user";
        }
        if ((st.st_mode & writableByOthers) != 0) {
            return "the cache folder " + quotedPath(dir) + " is writable by other users";
        }
    }
    // A folder of the user's or the system's, which others may write only
    // where the sticky bit keeps them from renaming another's folders.
    if (stat(base.c_str(), &st) == 0 &&
        ((st.st_uid != geteuid() && st.st_uid != 0) ||
         ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0))) {
        return "the folder " + quotedPath(base) +
               " above the cache lets another user replace what it holds";
    }
    return std::string();
}

void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    if (DIR* dir = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
        for (const std::string& name : names) {
            removeTree(FileUtils::combinePath(path, name));
        }
    }
    rmdir(path.c_str());
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int tryLock(const std::string& path, bool create) {
    const int fd = open(path.c_str(),
                        (create ? O_CREAT : 0) | O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool beginsWith(const std::string& path, const unsigned char* bytes, size_t count) {
    const int fd = openRegular(path, true);
    if (fd < 0) {
        return false;
    }
    std::string start(count, '\0');
    const bool read = ::read(fd, &start[0], count) == static_cast<ssize_t>(count);
    close(fd);
    return read && start.compare(0, count, reinterpret_cast<const char*>(bytes), count) == 0;
}

bool hasRoom(const std::string& folder, unsigned long long bytes) {
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0 || access(folder.c_str(), W_OK) != 0) {
        return false;
    }
    return static_cast<unsigned long long>(fs.f_bavail) *
               static_cast<unsigned long long>(fs.f_frsize) >=
           bytes;
}

bool mayWriteFilesOf(unsigned long long bytes) {
    struct rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<unsigned long long>(limit.rlim_cur) >= bytes;
}

} // namespace CacheFiles
