#include "Zip.h"

#include "ZipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace Zip {

namespace {

using namespace format;

// Raw deflate data, without zlib's header, in a window of 2^15 bytes.
const int rawDeflateWindowBits = -15;
const std::size_t inflateChunk = 65536;

// True when [at, at + size) lies within `bytes`.
bool within(std::string_view bytes, std::uint64_t at, std::uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

// The end record's position: the last signature that leaves room for its
// record and comment.
std::optional<std::size_t> findEnd(std::string_view bytes) {
    if (bytes.size() < endSize) {
        return std::nullopt;
    }
    const std::size_t lowest =
        bytes.size() - endSize - std::min(bytes.size() - endSize, maxCommentSize);
    for (std::size_t at = bytes.size() - endSize + 1; at-- > lowest;) {
        if (u32(bytes, at) == endSignature && at + endSize + u16(bytes, at + 20) == bytes.size()) {
            return at;
        }
    }
    return std::nullopt;
}

// The Zip64 extra field's values for the fields that hold all ones.
bool readZip64Extra(std::string_view extra, bool size, bool compressed, bool offset, Entry& entry) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = u16(extra, at);
        const std::size_t length = u16(extra, at + 2);
        if (length > extra.size() - at - 4) {
            return false;
        }
        if (id == zip64ExtraId) {
            std::string_view data = extra.substr(at + 4, length);
            std::size_t next = 0;
            for (auto* target :
                 {size ? &entry.size : nullptr, compressed ? &entry.compressedSize : nullptr,
                  offset ? &entry.localHeaderOffset : nullptr}) {
                if (target) {
                    if (next + 8 > data.size()) {
                        return false;
                    }
                    *target = u64(data, next);
                    next += 8;
                }
            }
            return true;
        }
        at += 4 + length;
    }
    return !size && !compressed && !offset;
}

} // namespace

Outcome<Archive> Archive::read(std::string_view bytes) {
    using Failure = Outcome<Archive>;
    Archive archive;
    archive.bytes_ = bytes;
    const std::optional<std::size_t> end = findEnd(bytes);
    if (!end) {
        return Failure::failure("no end of central directory: not a zip file, or a truncated one");
    }
    std::uint64_t count = u16(bytes, *end + 10);
    std::uint64_t directorySize = u32(bytes, *end + 12);
    std::uint64_t directoryOffset = u32(bytes, *end + 16);
    // Where the directory should end: at the end record, or at the Zip64
    // end record when there is one.
    std::uint64_t directoryEnd = *end;
    if (*end >= zip64LocatorSize && u32(bytes, *end - zip64LocatorSize) == zip64LocatorSignature) {
        const std::uint64_t at = u64(bytes, *end - zip64LocatorSize + 8);
        if (!within(bytes, at, zip64EndSize) || u32(bytes, at) != zip64EndSignature ||
            at + zip64EndSize > *end - zip64LocatorSize) {
            return Failure::failure("the Zip64 end of central directory lies outside the file");
        }
        count = u64(bytes, at + 32);
        directorySize = u64(bytes, at + 40);
        directoryOffset = u64(bytes, at + 48);
        directoryEnd = at;
    } else if (directorySize == more32 || directoryOffset == more32) {
        // A count of 0xffff alone is 65,535 entries: writers give Zip64
        // records only to archives that need them.
        return Failure::failure("a Zip64 archive without its Zip64 end of central directory");
    }
    if (directorySize > directoryEnd || directoryOffset > directoryEnd - directorySize) {
        return Failure::failure("the central directory lies past the end of the file");
    }
    // Bytes before the archive (a script in front of a JAR) shift every
    // offset by the same amount.
    const std::uint64_t shift = directoryEnd - directorySize - directoryOffset;
    archive.layout_ = Layout{shift, directoryOffset + shift, directoryEnd, *end};
    const std::string_view directory = bytes.substr(
        static_cast<std::size_t>(directoryOffset + shift), static_cast<std::size_t>(directorySize));
    const std::string cutShort =
        "the central directory ends before its " + std::to_string(count) + " entries";
    std::vector<Entry> entries;
    entries.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, directory.size() / centralSize)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!within(directory, at, centralSize) || u32(directory, at) != centralSignature) {
            return Failure::failure(cutShort);
        }
        const std::size_t nameLength = u16(directory, at + 28);
        const std::size_t extraLength = u16(directory, at + 30);
        const std::size_t commentLength = u16(directory, at + 32);
        if (!within(directory, at + centralSize, nameLength + extraLength + commentLength)) {
            return Failure::failure(cutShort);
        }
        Entry entry;
        entry.centralOffset = directoryOffset + shift + at;
        entry.centralLength = centralSize + nameLength + extraLength + commentLength;
        entry.flags = u16(directory, at + 8);
        entry.method = u16(directory, at + 10);
        entry.crc = u32(directory, at + 16);
        entry.compressedSize = u32(directory, at + 20);
        entry.size = u32(directory, at + 24);
        entry.localHeaderOffset = u32(directory, at + 42);
        entry.name = std::string(directory.substr(at + centralSize, nameLength));
        if (!readZip64Extra(directory.substr(at + centralSize + nameLength, extraLength),
                            entry.size == more32, entry.compressedSize == more32,
                            entry.localHeaderOffset == more32, entry)) {
            return Failure::failure("the entry \"" + entry.name + "\" has a damaged Zip64 field");
        }
        if (u16(directory, at + 8) & encryptedFlag) {
            entry.method = std::numeric_limits<std::uint16_t>::max();
        }
        if (entry.localHeaderOffset > std::numeric_limits<std::uint64_t>::max() - shift) {
            return Failure::failure("the entry \"" + entry.name +
                                    "\" lies past the end of the file");
        }
        entry.localHeaderOffset += shift;
        entries.push_back(std::move(entry));
        at += centralSize + nameLength + extraLength + commentLength;
    }
    archive.entries_ = std::move(entries);
    return archive;
}

const Entry* Archive::find(std::string_view name) const {
    // The last of a name, as the JVM's reader keeps it.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->name == name) {
            return &*it;
        }
    }
    return nullptr;
}

std::size_t Archive::count(std::string_view name) const {
    return std::size_t(std::count_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.name == name; }));
}

Outcome<std::uint64_t> Archive::dataOffset(const Entry& entry) const {
    using Failure = Outcome<std::uint64_t>;
    const std::uint64_t local = entry.localHeaderOffset;
    if (!within(bytes_, local, localSize) || u32(bytes_, local) != localSignature) {
        return Failure::failure("its local header lies outside the file or is damaged");
    }
    const std::uint64_t data = local + localSize + u16(bytes_, local + local::nameLength) +
                               u16(bytes_, local + local::extraLength);
    if (!within(bytes_, data, entry.compressedSize)) {
        return Failure::failure("its data runs past the end of the file");
    }
    return data;
}

Outcome<std::string> Archive::head(const Entry& entry, std::size_t count) const {
    return inflated(entry, count, false);
}

Outcome<std::string> Archive::extract(const Entry& entry, std::size_t limit) const {
    return inflated(entry, limit, true);
}

Outcome<std::string> Archive::inflated(const Entry& entry, std::size_t limit, bool whole) const {
    using Failure = Outcome<std::string>;
    const Outcome<std::uint64_t> data = dataOffset(entry);
    if (!data) {
        return Failure::failure(data.problem());
    }
    const std::string_view input = bytes_.substr(static_cast<std::size_t>(*data),
                                                 static_cast<std::size_t>(entry.compressedSize));
    const std::string tooBig = "inflates past " + std::to_string(limit) + " bytes";
    std::string content;
    if (entry.method == methodStored) {
        if (input.size() > limit) {
            if (!whole) {
                return std::string(input.substr(0, limit));
            }
            return Failure::failure(tooBig);
        }
        content = std::string(input);
    } else if (entry.method == methodDeflated) {
        z_stream stream{};
        if (inflateInit2(&stream, rawDeflateWindowBits) != Z_OK) {
            return Failure::failure("zlib could not start inflating it");
        }
        std::size_t consumed = 0;
        int status = Z_OK;
        bool over = false;
        char chunk[inflateChunk];
        while (status == Z_OK && !over) {
            if (stream.avail_in == 0) {
                const std::size_t n = std::min<std::size_t>(input.size() - consumed,
                                                            std::numeric_limits<uInt>::max());
                stream.next_in =
                    reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
                stream.avail_in = static_cast<uInt>(n);
                consumed += n;
            }
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            // For the first bytes alone, one more than they need: enough to
            // tell that the entry goes on.
            stream.avail_out = static_cast<uInt>(
                whole ? sizeof chunk : std::min(sizeof chunk, limit - content.size() + 1));
            status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = sizeof chunk - stream.avail_out;
            over = produced > limit - content.size();
            content.append(chunk, over ? 0 : produced);
        }
        inflateEnd(&stream);
        if (!whole && (over || status == Z_STREAM_END)) {
            // The first bytes are all a caller of head() wants; the rest of
            // the entry, and so its CRC, is never inflated.
            if (over) {
                content.append(chunk, limit - content.size());
            }
            return content;
        }
        if (over || status != Z_STREAM_END) {
            return Failure::failure(over ? tooBig : "its deflated data is damaged or cut short");
        }
    } else {
        return Failure::failure(entry.method == std::numeric_limits<std::uint16_t>::max()
                                    ? std::string("it is encrypted")
                                    : "it is compressed with method " +
                                          std::to_string(entry.method) +
                                          ", neither stored nor deflated");
    }
    if (content.size() != entry.size || crcOf(content) != entry.crc) {
        return Failure::failure("its content does not match its size and CRC");
    }
    return content;
}

} // namespace Zip
