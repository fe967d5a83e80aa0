#include "bundlesign/TreeCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FileTime.h"
#include "FileUtils.h"
#include "VtError.h"
#include "bundlesign/Interrupt.h"

namespace {

const mode_t permissionBits = 0777;

[[noreturn]] void fail(const char* call, const std::string& path) {
    const std::string error = lastCRTError();
    VT_THROW(tstrings::any() << call << "(" << path << ") failed. Error: " << error);
}

// The real path of an existing file, or `path` itself.
std::string realPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd; }
    // Closes now, so that a failed close (a write the file system could not
    // finish) is seen.
    int close() {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }

private:
    int fd;
};

// One buffer for every copy: a copy is a loop of reads and writes, nothing
// per file beyond it.
std::vector<char>& buffer() {
    static std::vector<char> bytes(1 << 20);
    return bytes;
}

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                Interrupt::check();
                continue;
            }
            fail("write", path);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

[[noreturn]] void changed(const std::string& from) {
    VT_THROW(tstrings::any() << "\"" << from
                             << "\" changed while it was copied: the copy would be torn");
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Where the data at or after `pos` of `in` begins, and where it ends: the
// file's holes are skipped, so that a sparse file stays sparse.  Where the
// file system cannot tell, everything is data.
bool nextData(int in, off_t pos, off_t size, off_t& begin, off_t& end) {
    begin = ::lseek(in, pos, SEEK_DATA);
    if (begin < 0) {
        if (errno == ENXIO) {
            return false;
        }
        begin = pos;
    }
    if (begin >= size) {
        return false;
    }
    end = ::lseek(in, begin, SEEK_HOLE);
    if (end < 0 || end > size) {
        end = size;
    }
    return true;
}

// Copies the open regular file `in`, whose status was `before`, to the new
// file `to`, holes kept, then gives it the source's permission bits.
// Something that writes to the source meanwhile shows in its size or time.
void copyOpen(int in, const std::string& from, const std::string& to,
              const struct stat& before) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        fail("open", to);
    }
    std::vector<char>& bytes = buffer();
    off_t begin = 0, end = 0;
    for (off_t pos = 0; nextData(in, pos, before.st_size, begin, end); pos = end) {
        if (::lseek(in, begin, SEEK_SET) < 0) {
            fail("lseek", from);
        }
        if (::lseek(out.get(), begin, SEEK_SET) < 0) {
            fail("lseek", to);
        }
        for (off_t at = begin; at < end;) {
            Interrupt::check();
            const size_t want = static_cast<size_t>(
                std::min<off_t>(end - at, static_cast<off_t>(bytes.size())));
            const ssize_t n = ::read(in, bytes.data(), want);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("read", from);
            }
            // Shorter than it was.
            if (n == 0) {
                changed(from);
            }
            writeAll(out.get(), bytes.data(), static_cast<size_t>(n), to);
            at += n;
        }
    }
    // A hole at the end is the file's length.
    if (::ftruncate(out.get(), before.st_size) != 0) {
        fail("ftruncate", to);
    }
    struct stat after;
    if (::fstat(in, &after) != 0) {
        fail("fstat", from);
    }
    if (after.st_size != before.st_size ||
        !sameTime(FileTime::modified(after), FileTime::modified(before))) {
        changed(from);
    }
    if (::fchmod(out.get(), before.st_mode & permissionBits) != 0) {
        fail("fchmod", to);
    }
    if (out.close() != 0) {
        fail("close", to);
    }
}

// Copies the regular file `from` (opened with `flags` on top) to the new
// file `to`.  The open does not wait for a FIFO that took the file's
// place, and what was opened is looked at again.
void copyRegular(const std::string& from, const std::string& to, int flags) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (in.get() < 0) {
        fail("open", from);
    }
    struct stat st;
    if (::fstat(in.get(), &st) != 0) {
        fail("fstat", from);
    }
    if (!S_ISREG(st.st_mode)) {
        VT_THROW(tstrings::any() << "\"" << from << "\" is not a file");
    }
    copyOpen(in.get(), from, to, st);
}

// One copy of a folder named by an option: the option and the folder name
// the tree in messages, and a relative link that climbs out of it is refused.
class Copy {
public:
    // `followed`: the real paths of the folders being copied, the first
    // one's and those of the leaving links followed to get to `root`.
    Copy(const char* option, const std::string& root, TreeCopy::Links links,
         std::vector<std::string> followed)
        : option(option), root(root), links(links), followed(std::move(followed)) {}

    // `depth`: how many folders below the root the folder holding `from`
    // lies, -1 for the root itself.
    void entry(const std::string& from, const std::string& to, const struct stat& st,
               int depth) const;
    // Copies the entries of the folder `from`, `depth` folders below the
    // root, into the folder `to`.
    void entries(const std::string& from, const std::string& to, int depth) const;

private:
    void dir(const std::string& from, const std::string& to, mode_t mode, int depth) const;
    void link(const std::string& from, const std::string& to, off_t size, int depth) const;
    void linkTarget(const std::string& from, const std::string& target,
                    const std::string& to) const;

    const char* option;
    const std::string& root;
    TreeCopy::Links links;
    std::vector<std::string> followed;
};

// Whether the real path `inner` is `outer` or lies in it.
bool isSameOrInside(const std::string& inner, const std::string& outer) {
    return inner == outer || tstrings::startsWith(inner, outer == "/" ? outer : outer + "/");
}

// Whether the relative link `target`, in a folder `depth` levels below the
// root, names something above the root.  Read as text: the link stays a
// link, so only its own text counts.
bool climbsOut(const std::string& target, int depth) {
    tstring_array parts;
    tstrings::split(parts, target, "/", tstrings::KeepEmpty);
    for (const std::string& part : parts) {
        if (part == "..") {
            if (--depth < 0) {
                return true;
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return false;
}

// Absolute targets are kept as they are: they name the machine's files
// (the demo's runtime links to the machine's JDK), not the copied tree's.
void Copy::link(const std::string& from, const std::string& to, off_t size, int depth) const {
    std::string target(static_cast<size_t>(size) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), &target[0], target.size());
    if (n < 0) {
        fail("readlink", from);
    }
    target.resize(static_cast<size_t>(n));
    if (!tstrings::startsWith(target, "/") && climbsOut(target, depth)) {
        if (links == TreeCopy::Links::CopyLeaving) {
            linkTarget(from, target, to);
            return;
        }
        VT_THROW(tstrings::any() << option << " \"" << root << "\" holds the symbolic link \""
                                 << from << "\" to \"" << target
                                 << "\", outside the folder: it would dangle in the bundle");
    }
    if (::symlink(target.c_str(), to.c_str()) != 0) {
        fail("symlink", to);
    }
}

void Copy::linkTarget(const std::string& from, const std::string& target,
                      const std::string& to) const {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        const std::string error = lastCRTError();
        VT_THROW(tstrings::any() << option << " \"" << root << "\" holds the symbolic link \""
                                 << from << "\" to \"" << target
                                 << "\", whose target cannot be copied: " << error);
    }
    if (S_ISDIR(st.st_mode)) {
        const std::string real = realPath(from);
        // A folder that holds one being copied, or the copy itself, would
        // be copied into itself without end.
        std::vector<std::string> held = followed;
        held.push_back(realPath(FileUtils::dirname(to)));
        for (const std::string& copied : held) {
            if (isSameOrInside(copied, real)) {
                VT_THROW(tstrings::any() << option << " \"" << root
                                         << "\" holds the symbolic link \"" << from << "\" to \""
                                         << target
                                         << "\", which leads back to a folder being copied: a "
                                            "loop");
            }
        }
        std::vector<std::string> next = followed;
        next.push_back(real);
        Copy(option, real, links, next).dir(real, to, st.st_mode, 0);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        VT_THROW(tstrings::any() << "\"" << from
                                 << "\" is neither a file, a folder nor a symbolic link: "
                                    "a bundle cannot carry it");
    }
    copyRegular(from, to, 0);
}

tstring_array namesIn(const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d) {
        fail("opendir", dir);
    }
    tstring_array names;
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        fail("readdir", dir);
    }
    return names;
}

void Copy::entries(const std::string& from, const std::string& to, int depth) const {
    for (const std::string& name : namesIn(from)) {
        Interrupt::check();
        const std::string path = from + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            fail("lstat", path);
        }
        entry(path, to + "/" + name, st, depth);
    }
}

void Copy::dir(const std::string& from, const std::string& to, mode_t mode, int depth) const {
    // Writable until its content is in: the source's bits may forbid that.
    if (::mkdir(to.c_str(), 0700) != 0) {
        fail("mkdir", to);
    }
    entries(from, to, depth);
    if (::chmod(to.c_str(), mode & permissionBits) != 0) {
        fail("chmod", to);
    }
}

void Copy::entry(const std::string& from, const std::string& to, const struct stat& st,
                 int depth) const {
    if (S_ISDIR(st.st_mode)) {
        dir(from, to, st.st_mode, depth + 1);
    } else if (S_ISLNK(st.st_mode)) {
        link(from, to, st.st_size, depth);
    } else if (S_ISREG(st.st_mode)) {
        copyRegular(from, to, O_NOFOLLOW);
    } else {
        VT_THROW(tstrings::any() << "\"" << from
                                 << "\" is neither a file, a folder nor a symbolic link: "
                                    "a bundle cannot carry it");
    }
}

// The root's own status, a link to a folder followed.
struct stat rootStat(const std::string& from) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        fail("stat", from);
    }
    return st;
}

} // namespace

namespace TreeCopy {

mode_t lessUmask(mode_t bits) {
    // The only way to read the umask is to set it; it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return bits & ~mask;
}

void copyTree(const char* option, const std::string& from, const std::string& to,
              Links links) {
    // The root is entered at depth -1, so that what is in it lies at 0.
    Copy(option, from, links, {realPath(from)}).entry(from, to, rootStat(from), -1);
}

void copyInto(const char* option, const std::string& from, const std::string& to,
              Links links) {
    if (!S_ISDIR(rootStat(from).st_mode)) {
        VT_THROW(tstrings::any() << option << " \"" << from << "\" is not a folder");
    }
    Copy(option, from, links, {realPath(from)}).entries(from, to, 0);
}

void copyFile(const std::string& from, const std::string& to) { copyRegular(from, to, 0); }

void writeFile(const std::string& to, const std::string& content) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        fail("open", to);
    }
    writeAll(out.get(), content.data(), content.size(), to);
    if (::fchmod(out.get(), lessUmask(0644)) != 0) {
        fail("fchmod", to);
    }
    if (out.close() != 0) {
        fail("close", to);
    }
}

void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        fail("mkdir", path);
    }
}

void removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail("lstat", path);
    }
    if (S_ISDIR(st.st_mode)) {
        // A copied folder may have come without write permission.
        if ((st.st_mode & S_IRWXU) != S_IRWXU &&
            ::chmod(path.c_str(), st.st_mode | S_IRWXU) != 0) {
            fail("chmod", path);
        }
        for (const std::string& name : namesIn(path)) {
            removeTree(path + "/" + name);
        }
        if (::rmdir(path.c_str()) != 0) {
            fail("rmdir", path);
        }
    } else if (::unlink(path.c_str()) != 0) {
        fail("unlink", path);
    }
}

} // namespace TreeCopy
