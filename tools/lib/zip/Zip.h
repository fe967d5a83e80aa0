// Zip archives (JAR files) read from memory: the central directory, and one
// entry's content inflated with zlib up to a bound.
//
// `Archive::read` walks the end record (Zip64 too), then each central
// directory header, and never reads outside `bytes`: an archive whose
// records point past the end, overlap their end or declare more entries than
// its directory holds is no archive, and the Outcome says why.  `extract`
// inflates stored or deflated entries only, checks the CRC, and stops once
// the content passes `limit` bytes, so a small entry that inflates without
// end costs at most `limit` bytes and the time to make them.  Nothing
// raises but std::bad_alloc (Outcome.h).  The archive keeps a view of
// `bytes`, which must outlive it.
#ifndef ZIP_H
#define ZIP_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"

namespace Zip {

struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint16_t flags = 0;
    // Where its central directory header lies in the archive's bytes, and
    // its length with name, extra field and comment.
    std::uint64_t centralOffset = 0;
    std::size_t centralLength = 0;
};

// Where the records of an archive lie in its bytes.
struct Layout {
    std::uint64_t shift = 0;          // bytes in front of the archive (a script)
    std::uint64_t directoryStart = 0; // the central directory
    std::uint64_t directoryEnd = 0;   // the Zip64 end record or the end record
    std::uint64_t endRecord = 0;
};

class Archive {
public:
    static Outcome<Archive> read(std::string_view bytes);

    const std::vector<Entry>& entries() const { return entries_; }
    // The last entry named `name`, as the JVM reads a JAR; null when there
    // is none.
    const Entry* find(std::string_view name) const;
    // How many entries carry `name`.
    std::size_t count(std::string_view name) const;

    // The content of `entry`, or why it cannot be had within `limit`
    // ("inflates past 16777216 bytes").
    Outcome<std::string> extract(const Entry& entry, std::size_t limit) const;
    // The first `count` bytes of the content of `entry` (all of a shorter
    // one), inflating no more than they need; the CRC is not checked.
    Outcome<std::string> head(const Entry& entry, std::size_t count) const;
    // Where the data of `entry` begins, past its local header.
    Outcome<std::uint64_t> dataOffset(const Entry& entry) const;

    std::string_view bytes() const { return bytes_; }
    const Layout& layout() const { return layout_; }

private:
    Outcome<std::string> inflated(const Entry& entry, std::size_t limit, bool whole) const;

    std::string_view bytes_;
    std::vector<Entry> entries_;
    Layout layout_;
};

} // namespace Zip

#endif
