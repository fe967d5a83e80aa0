#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

FileFacts factsFromStat(const struct stat& st) {
    FileFacts facts;
    facts.exists = true;
    facts.regular = S_ISREG(st.st_mode);
    facts.directory = S_ISDIR(st.st_mode);
    facts.dev = static_cast<unsigned long long>(st.st_dev);
    facts.ino = static_cast<unsigned long long>(st.st_ino);
    facts.size = static_cast<long long>(st.st_size);
    StartupCacheFolder::modificationTime(st, facts.mtimeSec, facts.mtimeNsec);
    return facts;
}

} // namespace

FileFacts factsOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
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
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    const int fd = open(path.c_str(), (create ? O_CREAT : 0) | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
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

} // namespace CacheFiles
