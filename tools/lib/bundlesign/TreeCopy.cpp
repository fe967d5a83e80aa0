#include "bundlesign/TreeCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <cstring>

#include "FileTime.h"
#include "FolderNames.h"
#include "PathName.h"
#include "bundlesign/Interrupt.h"

namespace {

using Result = Outcome<void>;

const mode_t permissionBits = 0777;

// The failure of the system call `call` on `path`, errno's text with it.
Result fail(const char* call, const std::string& path) {
    return Result::failure(std::string(call) + "(" + path + ") failed. Error: " +
                           std::strerror(errno));
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}


// The real path of an existing file, or `path` itself.
std::string realPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

Result uncarried(const std::string& path) {
    return Result::failure("\"" + path +
                           "\" is neither a file, a folder nor a symbolic link: a bundle cannot "
                           "carry it");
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

Result writeAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                if (Result go = Interrupt::check(); !go) return go;
                continue;
            }
            return fail("write", path);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result changed(const std::string& from) {
    return Result::failure("\"" + from + "\" changed while it was copied: the copy would be torn");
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
Result copyOpen(int in, const std::string& from, const std::string& to,
                const struct stat& before) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return fail("open", to);
    }
    std::vector<char>& bytes = buffer();
    off_t begin = 0, end = 0;
    for (off_t pos = 0; nextData(in, pos, before.st_size, begin, end); pos = end) {
        if (::lseek(in, begin, SEEK_SET) < 0) {
            return fail("lseek", from);
        }
        if (::lseek(out.get(), begin, SEEK_SET) < 0) {
            return fail("lseek", to);
        }
        for (off_t at = begin; at < end;) {
            if (Result go = Interrupt::check(); !go) return go;
            const size_t want = static_cast<size_t>(
                std::min<off_t>(end - at, static_cast<off_t>(bytes.size())));
            const ssize_t n = ::read(in, bytes.data(), want);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail("read", from);
            }
            // Shorter than it was.
            if (n == 0) {
                return changed(from);
            }
            if (Result written = writeAll(out.get(), bytes.data(), static_cast<size_t>(n), to);
                !written) {
                return written;
            }
            at += n;
        }
    }
    // A hole at the end is the file's length.
    if (::ftruncate(out.get(), before.st_size) != 0) {
        return fail("ftruncate", to);
    }
    struct stat after;
    if (::fstat(in, &after) != 0) {
        return fail("fstat", from);
    }
    if (after.st_size != before.st_size ||
        !sameTime(FileTime::modified(after), FileTime::modified(before))) {
        return changed(from);
    }
    if (::fchmod(out.get(), before.st_mode & permissionBits) != 0) {
        return fail("fchmod", to);
    }
    if (out.close() != 0) {
        return fail("close", to);
    }
    return {};
}

// Copies the regular file `from` (opened with `flags` on top) to the new
// file `to`.  The open does not wait for a FIFO that took the file's
// place, and what was opened is looked at again.
Result copyRegular(const std::string& from, const std::string& to, int flags) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (in.get() < 0) {
        return fail("open", from);
    }
    struct stat st;
    if (::fstat(in.get(), &st) != 0) {
        return fail("fstat", from);
    }
    if (!S_ISREG(st.st_mode)) {
        return Result::failure("\"" + from + "\" is not a file");
    }
    return copyOpen(in.get(), from, to, st);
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
    Result entry(const std::string& from, const std::string& to, const struct stat& st,
                 int depth) const;
    // Copies the entries of the folder `from`, `depth` folders below the
    // root, into the folder `to`.
    Result entries(const std::string& from, const std::string& to, int depth) const;

private:
    Result dir(const std::string& from, const std::string& to, mode_t mode, int depth) const;
    Result link(const std::string& from, const std::string& to, off_t size, int depth) const;
    Result linkTarget(const std::string& from, const std::string& target,
                      const std::string& to) const;
    // The start of a fault about the link `from` to `target`.
    std::string linkFault(const std::string& from, const std::string& target) const;

    const char* option;
    const std::string& root;
    TreeCopy::Links links;
    std::vector<std::string> followed;
};

// Whether the real path `inner` is `outer` or lies in it.
bool isSameOrInside(const std::string& inner, const std::string& outer) {
    return inner == outer || startsWith(inner, outer == "/" ? outer : outer + "/");
}

// Whether the relative link `target`, in a folder `depth` levels below the
// root, names something above the root.  Read as text: the link stays a
// link, so only its own text counts.
bool climbsOut(const std::string& target, int depth) {
    std::string::size_type start = 0;
    while (start <= target.size()) {
        std::string::size_type end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) {
                return true;
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

std::string Copy::linkFault(const std::string& from, const std::string& target) const {
    return std::string(option) + " \"" + root + "\" holds the symbolic link \"" + from +
           "\" to \"" + target + "\"";
}

// Absolute targets are kept as they are: they name the machine's files
// (the demo's runtime links to the machine's JDK), not the copied tree's.
Result Copy::link(const std::string& from, const std::string& to, off_t size, int depth) const {
    std::string target(static_cast<size_t>(size) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), &target[0], target.size());
    if (n < 0) {
        return fail("readlink", from);
    }
    target.resize(static_cast<size_t>(n));
    if (!startsWith(target, "/") && climbsOut(target, depth)) {
        if (links == TreeCopy::Links::CopyLeaving) {
            return linkTarget(from, target, to);
        }
        return Result::failure(linkFault(from, target) +
                               ", outside the folder: it would dangle in the bundle");
    }
    if (::symlink(target.c_str(), to.c_str()) != 0) {
        return fail("symlink", to);
    }
    return {};
}

Result Copy::linkTarget(const std::string& from, const std::string& target,
                        const std::string& to) const {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        return Result::failure(linkFault(from, target) + ", whose target cannot be copied: " +
                               std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        const std::string real = realPath(from);
        // A folder that holds one being copied, or the copy itself, would
        // be copied into itself without end.
        std::vector<std::string> held = followed;
        held.push_back(realPath(PathName::folderOf(to)));
        for (const std::string& copied : held) {
            if (isSameOrInside(copied, real)) {
                return Result::failure(linkFault(from, target) +
                                       ", which leads back to a folder being copied: a loop");
            }
        }
        std::vector<std::string> next = followed;
        next.push_back(real);
        return Copy(option, real, links, next).dir(real, to, st.st_mode, 0);
    }
    if (!S_ISREG(st.st_mode)) {
        return uncarried(from);
    }
    return copyRegular(from, to, 0);
}

Outcome<std::vector<std::string>> namesIn(const std::string& dir) {
    FolderNames folder = folderNames(dir);
    if (!folder) {
        errno = folder.error;
        return Outcome<std::vector<std::string>>::failure(fail(folder.failedCall, dir).problem());
    }
    return std::move(folder.names);
}

Result Copy::entries(const std::string& from, const std::string& to, int depth) const {
    const Outcome<std::vector<std::string>> names = namesIn(from);
    if (!names) {
        return Result::failure(names.problem());
    }
    for (const std::string& name : *names) {
        if (Result go = Interrupt::check(); !go) return go;
        const std::string path = from + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            return fail("lstat", path);
        }
        if (Result copied = entry(path, to + "/" + name, st, depth); !copied) return copied;
    }
    return {};
}

Result Copy::dir(const std::string& from, const std::string& to, mode_t mode, int depth) const {
    // Writable until its content is in: the source's bits may forbid that.
    if (::mkdir(to.c_str(), 0700) != 0) {
        return fail("mkdir", to);
    }
    if (Result copied = entries(from, to, depth); !copied) return copied;
    if (::chmod(to.c_str(), mode & permissionBits) != 0) {
        return fail("chmod", to);
    }
    return {};
}

Result Copy::entry(const std::string& from, const std::string& to, const struct stat& st,
                   int depth) const {
    if (S_ISDIR(st.st_mode)) {
        return dir(from, to, st.st_mode, depth + 1);
    }
    if (S_ISLNK(st.st_mode)) {
        return link(from, to, st.st_size, depth);
    }
    if (S_ISREG(st.st_mode)) {
        return copyRegular(from, to, O_NOFOLLOW);
    }
    return uncarried(from);
}

// The root's own status, a link to a folder followed.
Outcome<struct stat> rootStat(const std::string& from) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        return Outcome<struct stat>::failure(fail("stat", from).problem());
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

Result copyTree(const char* option, const std::string& from, const std::string& to,
                Links links) {
    const Outcome<struct stat> st = rootStat(from);
    if (!st) {
        return Result::failure(st.problem());
    }
    // The root is entered at depth -1, so that what is in it lies at 0.
    return Copy(option, from, links, {realPath(from)}).entry(from, to, *st, -1);
}

Result copyInto(const char* option, const std::string& from, const std::string& to,
                Links links) {
    const Outcome<struct stat> st = rootStat(from);
    if (!st) {
        return Result::failure(st.problem());
    }
    if (!S_ISDIR(st->st_mode)) {
        return Result::failure(std::string(option) + " \"" + from + "\" is not a folder");
    }
    return Copy(option, from, links, {realPath(from)}).entries(from, to, 0);
}

Result copyFile(const std::string& from, const std::string& to) { return copyRegular(from, to, 0); }

Result writeFile(const std::string& to, const std::string& content) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return fail("open", to);
    }
    if (Result written = writeAll(out.get(), content.data(), content.size(), to); !written) {
        return written;
    }
    if (::fchmod(out.get(), lessUmask(0644)) != 0) {
        return fail("fchmod", to);
    }
    if (out.close() != 0) {
        return fail("close", to);
    }
    return {};
}

Result makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        return fail("mkdir", path);
    }
    return {};
}

Result removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return fail("lstat", path);
    }
    if (S_ISDIR(st.st_mode)) {
        // A copied folder may have come without write permission.
        if ((st.st_mode & S_IRWXU) != S_IRWXU &&
            ::chmod(path.c_str(), st.st_mode | S_IRWXU) != 0) {
            return fail("chmod", path);
        }
        const Outcome<std::vector<std::string>> names = namesIn(path);
        if (!names) {
            return Result::failure(names.problem());
        }
        for (const std::string& name : *names) {
            if (Result removed = removeTree(path + "/" + name); !removed) return removed;
        }
        if (::rmdir(path.c_str()) != 0) {
            return fail("rmdir", path);
        }
    } else if (::unlink(path.c_str()) != 0) {
        return fail("unlink", path);
    }
    return {};
}

} // namespace TreeCopy
