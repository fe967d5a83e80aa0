#include "notary/BundleZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "FolderNames.h"
#include "MachOFormat.h"
#include "codesign/Digest.h"
#include "zip/ZipFormat.h"

namespace notary {

using namespace Zip::format;

namespace {

// Version 2.0 (deflate, folders); made by Unix, whose mode is the
// external attributes' upper half.
constexpr std::uint16_t versionNeeded = 20;
constexpr std::uint16_t versionMadeBy = (3 << 8) | 20;
constexpr std::uint16_t flagUtf8 = 1 << 11;
constexpr std::uint16_t extendedTimestamp = 0x5455;
constexpr std::uint32_t msdosFolder = 0x10;
constexpr std::uint64_t zip32Limit = 0xffffffffULL;
constexpr std::size_t chunk = 256 * 1024;

struct Written {
    std::string name;
    std::uint16_t flags = 0, method = methodStored, time = 0, date = 0;
    std::uint32_t crc = 0, mode = 0, mtime = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
};

// The first fault is kept and every write after it does nothing, so that
// the zipper checks at its steps rather than at each field.
class Writer {
public:
    Writer(const std::string& path, std::string shownAs)
        : shown(std::move(shownAs)), hasher(macho::codeDirectory::hashSha256), path(path) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) fault = path + ": cannot be written: " + std::strerror(errno);
    }
    ~Writer() {
        if (fd >= 0) close(fd);
    }

    // Done so far, or the first fault.
    Outcome<void> state() const { return fault.empty() ? Outcome<void>() : Outcome<void>::failure(fault); }

    void bytes(const void* data, std::size_t n) {
        if (!fault.empty()) return;
        const char* at = static_cast<const char*>(data);
        hasher.update(at, n);
        offset += n;
        if (offset > zip32Limit) {
            fault = shown + ": its zip would pass 4 GiB, more than this tool writes";
            return;
        }
        while (n > 0) {
            const ssize_t w = write(fd, at, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                fault = path + ": cannot be written: " + std::strerror(errno);
                return;
            }
            at += w;
            n -= std::size_t(w);
        }
    }
    void u16(std::uint16_t v) {
        const unsigned char b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(std::uint32_t v) {
        const unsigned char b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                    std::uint8_t(v >> 24)};
        bytes(b, 4);
    }

    void localHeader(const Written& e) {
        u32(localSignature);
        u16(versionNeeded);
        u16(e.flags);
        u16(e.method);
        u16(e.time);
        u16(e.date);
        const bool later = e.flags & descriptorFlag;
        u32(later ? 0 : e.crc);
        u32(later ? 0 : std::uint32_t(e.compressed));
        u32(later ? 0 : std::uint32_t(e.size));
        u16(std::uint16_t(e.name.size()));
        u16(9);
        bytes(e.name.data(), e.name.size());
        timestamp(e.mtime);
    }
    void timestamp(std::uint32_t mtime) {
        u16(extendedTimestamp);
        u16(5);
        const unsigned char has = 1;   // the modification time alone
        bytes(&has, 1);
        u32(mtime);
    }
    Outcome<void> finish(const std::vector<Written>& entries) {
        const std::uint64_t start = offset;
        for (const Written& e : entries) {
            u32(centralSignature);
            u16(versionMadeBy);
            u16(versionNeeded);
            u16(e.flags);
            u16(e.method);
            u16(e.time);
            u16(e.date);
            u32(e.crc);
            u32(std::uint32_t(e.compressed));
            u32(std::uint32_t(e.size));
            u16(std::uint16_t(e.name.size()));
            u16(9);
            u16(0);   // comment
            u16(0);   // disk
            u16(0);   // internal attributes
            u32(e.mode << 16 | (S_ISDIR(e.mode) ? msdosFolder : 0));
            u32(std::uint32_t(e.offset));
            bytes(e.name.data(), e.name.size());
            timestamp(e.mtime);
        }
        if (!fault.empty()) return state();
        if (entries.size() > 0xffff) {
            return Outcome<void>::failure(shown + ": more than 65535 entries, more than this tool zips");
        }
        const std::uint64_t size = offset - start;
        u32(endSignature);
        u16(0);
        u16(0);
        u16(std::uint16_t(entries.size()));
        u16(std::uint16_t(entries.size()));
        u32(std::uint32_t(size));
        u32(std::uint32_t(start));
        u16(0);
        if (!fault.empty()) return state();
        if (fsync(fd) != 0 || close(fd) != 0) {
            fd = -1;
            return Outcome<void>::failure(path + ": cannot be written: " + std::strerror(errno));
        }
        fd = -1;
        return {};
    }

    std::uint64_t offset = 0;
    std::string shown;
    signing::digest::Hasher hasher;

private:
    int fd = -1;
    std::string path;
    std::string fault;
};

void dosTime(std::time_t t, Written& e) {
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_year < 80) {   // before 1980, which a zip cannot say
        local = std::tm{};
        local.tm_year = 80, local.tm_mday = 1;
    }
    e.time = std::uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    e.date = std::uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

std::uint16_t nameFlags(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
               ? flagUtf8
               : 0;
}

class Zipper {
public:
    Zipper(Writer& out) : out(out) {}

    Outcome<void> add(const std::string& path, const std::string& name) {
        if (!out.state()) return out.state();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return unreadable(path);
        Written e;
        e.mode = st.st_mode;
        e.mtime = std::uint32_t(st.st_mtime);
        dosTime(st.st_mtime, e);
        e.offset = out.offset;
        if (S_ISDIR(st.st_mode)) {
            e.name = name + "/";
            e.flags = nameFlags(e.name);
            out.localHeader(e);
            entries.push_back(e);
            if (!out.state()) return out.state();
            const Outcome<std::vector<std::string>> names = children(path);
            if (!names) return Outcome<void>::failure(names.problem());
            for (const std::string& child : *names) {
                const Outcome<void> added = add(path + "/" + child, e.name + child);
                if (!added) return added;
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t n = readlink(path.c_str(), &target[0], target.size());
            if (n < 0 || std::size_t(n) >= target.size()) return unreadable(path);
            target.resize(std::size_t(n));
            e.name = name;
            e.flags = nameFlags(name);
            e.crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(target.data()), uInt(target.size())));
            e.compressed = e.size = target.size();
            out.localHeader(e);
            out.bytes(target.data(), target.size());
            entries.push_back(e);
        } else if (S_ISREG(st.st_mode)) {
            e.name = name;
            e.flags = descriptorFlag | nameFlags(name);
            e.method = methodDeflated;
            out.localHeader(e);
            if (!out.state()) return out.state();
            const Outcome<void> deflated = deflateFile(path, e);
            if (!deflated) return deflated;
            out.u32(descriptorSignature);
            out.u32(e.crc);
            out.u32(std::uint32_t(e.compressed));
            out.u32(std::uint32_t(e.size));
            entries.push_back(e);
        } else {
            return Outcome<void>::failure(path + ": is not a file, folder or link, which a zip cannot hold");
        }
        return out.state();
    }

    std::vector<Written> entries;

private:
    static Outcome<void> unreadable(const std::string& path) {
        return Outcome<void>::failure(path + ": cannot be read: " + std::strerror(errno));
    }

    static Outcome<std::vector<std::string>> children(const std::string& path) {
        FolderNames folder = folderNames(path);
        if (!folder) {
            errno = folder.error;
            return Outcome<std::vector<std::string>>::failure(unreadable(path).problem());
        }
        return std::move(folder.names);
    }

    Outcome<void> deflateFile(const std::string& path, Written& e) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return unreadable(path);
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            close(fd);
            return Outcome<void>::failure("zlib cannot deflate");
        }
        std::vector<unsigned char> in(chunk), deflated(chunk);
        uLong crc = crc32(0, nullptr, 0);
        bool failed = false;
        for (bool end = false; !end && out.state();) {
            const ssize_t n = read(fd, in.data(), in.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            end = n == 0;
            crc = crc32(crc, in.data(), uInt(n));
            e.size += std::uint64_t(n);
            z.next_in = in.data();
            z.avail_in = uInt(n);
            do {
                z.next_out = deflated.data();
                z.avail_out = uInt(deflated.size());
                deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
                const std::size_t produced = deflated.size() - z.avail_out;
                e.compressed += produced;
                out.bytes(deflated.data(), produced);
            } while (z.avail_out == 0 && out.state());
        }
        const int readError = errno;
        deflateEnd(&z);
        close(fd);
        if (!out.state()) return out.state();
        if (failed) {
            errno = readError;
            return unreadable(path);
        }
        e.crc = std::uint32_t(crc);
        return {};
    }

    Writer& out;
};

} // namespace

Outcome<ZipFacts> zipBundle(const std::string& bundle, const std::string& zipFile) {
    std::string root = bundle;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::size_t slash = root.rfind('/');
    const std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
    Writer out(zipFile, bundle);
    Zipper zipper(out);
    Outcome<void> done = zipper.add(root, name);
    if (done) done = out.finish(zipper.entries);
    if (!done) return Outcome<ZipFacts>::failure(done.problem());
    return ZipFacts{out.offset, signing::digest::hex(out.hasher.finish())};
}

} // namespace notary
