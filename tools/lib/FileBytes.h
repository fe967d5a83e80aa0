// The content of a regular file, for the readers that parse from memory:
// read whole (bounded or not), or mapped so that only what a reader
// touches is read from the disk.  Never raises (Outcome.h).
//
// Each refuses what is not a regular file, decided on the opened file
// (opened without blocking, so a pipe put in its place cannot hang the
// open): a pipe or device could block a read or never end.  The reasons
// are "cannot be read: <reason>", "is not a regular file" and "is larger
// than <n> MiB".
#ifndef FILEBYTES_H
#define FILEBYTES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "Outcome.h"

namespace FileBytes {

// The bytes of the file at `path`, whatever its size.
Outcome<std::string> read(const std::string& path);

// The same, refused past `limitMiB` MiB, also when it grows while read.
Outcome<std::string> read(const std::string& path, std::uint64_t limitMiB);

// The same, refused past `limit` bytes with the reason `tooLarge`.
Outcome<std::string> readBounded(const std::string& path, std::uint64_t limit,
                                 const std::string& tooLarge);

// The reason for anything that is not a regular file.
extern const char* const notRegularFile;

// A regular file mapped read-only for as long as the mapping lives.  A
// 2 GB file of which a reader needs its headers costs those pages.  (A
// file cut shorter by another process while mapped takes the process down
// with SIGBUS when a reader touches the lost pages.)
class Mapping {
public:
    static Outcome<Mapping> open(const std::string& path);

    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&&) = delete;
    Mapping(const Mapping&) = delete;
    ~Mapping();

    std::string_view bytes() const { return {static_cast<const char*>(data), size}; }
    // Lets the kernel drop the whole pages of [begin, begin + length),
    // which a reader has done with: resident memory stays bounded while a
    // large file is hashed.  Read again, they come back from the file.
    void drop(const char* begin, std::size_t length) const;

private:
    Mapping(void* data, std::size_t size) : data(data), size(size) {}

    void* data;
    std::size_t size;
};

} // namespace FileBytes

#endif
