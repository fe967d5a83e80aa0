#include "TreeCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "Interrupt.h"
#include "VtError.h"

namespace {

const mode_t permissionBits = 0777;

[[noreturn]] void fail(const char* call, const std::string& path) {
    const std::string error = lastCRTError();
    VT_THROW(tstrings::any() << call << "(" << path << ") failed. Error: " << error);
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

// Copies the open `in` to the new file `to`, then gives it `mode`.
void copyOpen(int in, const std::string& from, const std::string& to, mode_t mode) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        fail("open", to);
    }
    std::vector<char>& bytes = buffer();
    for (;;) {
        Interrupt::check();
        const ssize_t n = ::read(in, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("read", from);
        }
        if (n == 0) {
            break;
        }
        writeAll(out.get(), bytes.data(), static_cast<size_t>(n), to);
    }
    if (::fchmod(out.get(), mode & permissionBits) != 0) {
        fail("fchmod", to);
    }
    if (out.close() != 0) {
        fail("close", to);
    }
}

// One copy of a folder named by an option: the option and the folder name
// the tree in messages, and a relative link that climbs out of it is refused.
class Copy {
public:
    Copy(const char* option, const std::string& root) : option(option), root(root) {}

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

    const char* option;
    const std::string& root;
};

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
        VT_THROW(tstrings::any() << option << " \"" << root << "\" holds the symbolic link \""
                                 << from << "\" to \"" << target
                                 << "\", outside the folder: it would dangle in the bundle");
    }
    if (::symlink(target.c_str(), to.c_str()) != 0) {
        fail("symlink", to);
    }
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
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (in.get() < 0) {
            fail("open", from);
        }
        copyOpen(in.get(), from, to, st.st_mode);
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

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

namespace TreeCopy {

void copyTree(const char* option, const std::string& from, const std::string& to) {
    // The root is entered at depth -1, so that what is in it lies at 0.
    Copy(option, from).entry(from, to, rootStat(from), -1);
}

void copyInto(const char* option, const std::string& from, const std::string& to) {
    if (!S_ISDIR(rootStat(from).st_mode)) {
        VT_THROW(tstrings::any() << option << " \"" << from << "\" is not a folder");
    }
    Copy(option, from).entries(from, to, 0);
}

void copyFile(const std::string& from, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0) {
        fail("open", from);
    }
    if (::fstat(in.get(), &st) != 0) {
        fail("fstat", from);
    }
    if (!S_ISREG(st.st_mode)) {
        VT_THROW(tstrings::any() << "\"" << from << "\" is not a file");
    }
    copyOpen(in.get(), from, to, st.st_mode);
}

void writeFile(const std::string& to, const std::string& content) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        fail("open", to);
    }
    writeAll(out.get(), content.data(), content.size(), to);
    if (::fchmod(out.get(), 0644 & ~currentUmask()) != 0) {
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
