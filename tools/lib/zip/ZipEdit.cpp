/*
 * Rebuilds an archive's bytes with changed entries, and makes raw deflate data for the replaced
 * ones. `rewrite` works front to back: it measures and checks every entry's record, emits the
 * records in file order, then the central directory in its own order, then the end records. The
 * first emitting pass leaves each entry's shift, and a replaced entry's CRC and sizes, in vectors
 * indexed like `Archive::entries()`; the directory pass reads them, so the order of the passes
 * matters. The result is parsed once more by `Archive::read` before it is returned. Failures come
 * back as an Outcome, and the partly built output is dropped.
 */
#include "ZipEdit.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ZipFormat.h"

namespace Zip {

namespace {

using namespace format;

// Negative window bits make zlib write bare deflate data, without its own header and checksum
// trailer; 15 is the 32 KiB window.
const int rawDeflateWindowBits = -15;
const int deflateMemoryLevel = 8;

// The data of the Zip64 extra field within `extra` (offset and length), or
// nullopt when there is none.
std::optional<std::pair<std::size_t, std::size_t>> zip64Field(std::string_view extra) {
    // An extra field is a run of blocks: a two-byte id, a two-byte length, then that many bytes.
    // For one Zip64 block of 16 data bytes at the front, the result is offset 4, length 16. The
    // loop condition keeps the four-byte block header readable.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t length = u16(extra, at + 2);
        // A block that claims more bytes than are left ends the search as if there were no Zip64
        // field. The subtraction cannot wrap, since `at + 4` is within `extra` here.
        if (length > extra.size() - at - 4) {
            return std::nullopt;
        }
        if (u16(extra, at) == zip64ExtraId) {
            return std::make_pair(at + 4, length);
        }
        at += 4 + length;
    }
    return std::nullopt;
}

// One entry's record in the archive: its local header, data and descriptor.
struct Record {
    // Its place in `Archive::entries()`, which still identifies the entry once the records are
    // sorted by position.
    std::size_t index = 0;
    std::uint64_t start = 0;      // the local header
    std::uint64_t headerEnd = 0;  // where the data begins
    std::uint64_t end = 0;        // past the data and the descriptor
    // Whether the descriptor opens with its optional signature, and whether its two sizes take 8
    // bytes each rather than 4. A replaced entry's new descriptor takes the same shape.
    bool descriptorSigned = false;
    bool descriptor64 = false;
};

std::string quoted(const Entry& entry) { return "\"" + entry.name + "\""; }

// Sets a size or offset field of a central record to `value`: in the
// 32-bit field, or in the Zip64 extra field where the 32-bit one holds all
// ones; `slot` is the value's place among the Zip64 field's present values.
bool setCentralValue(std::string& record, std::size_t fieldAt, std::uint64_t value,
                     std::size_t slot, bool& fits) {
    // False comes back for two reasons, told apart by `fits`: it is cleared when the value is too
    // large for a 32-bit field, and left alone when the Zip64 field is absent or too short. The
    // value 0xffffffff itself is refused, because in a 32-bit field it would read as the Zip64
    // marker.
    if (u32(record, fieldAt) != more32) {
        if (value >= more32) {
            fits = false;
            return false;
        }
        setField(record, fieldAt, value, 4);
        return true;
    }
    const std::size_t nameLength = u16(record, central::nameLength);
    const std::size_t extraLength = u16(record, central::extraLength);
    const auto field =
        zip64Field(std::string_view(record).substr(centralSize + nameLength, extraLength));
    // Each Zip64 value takes 8 bytes, so slot 1 needs a field of at least 16.
    if (!field || (slot + 1) * 8 > field->second) {
        return false;
    }
    setField(record, centralSize + nameLength + field->first + slot * 8, value, 8);
    return true;
}

} // namespace

// Feeds `content` to zlib in pieces that fit its 32-bit length type and gathers the output chunk
// by chunk. Empty content still goes through one finishing call, so it yields a valid, non-empty
// deflate stream.
std::string deflateRaw(std::string_view content) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawDeflateWindowBits,
                     deflateMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    std::string out;
    char chunk[65536];
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // `consumed` counts bytes handed to zlib, not bytes already compressed; new input is given
        // only when the last piece is used up.
        if (stream.avail_in == 0 && consumed < content.size()) {
            const std::size_t n = std::min<std::size_t>(content.size() - consumed,
                                                        std::numeric_limits<uInt>::max());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + consumed));
            stream.avail_in = static_cast<uInt>(n);
            consumed += n;
        }
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        // Once the last piece is handed over, each further call passes Z_FINISH until zlib reports
        // the end of the stream, as zlib requires. Until then a full output chunk just means
        // another round.
        status = deflate(&stream, consumed == content.size() ? Z_FINISH : Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

Outcome<std::string> rewrite(const Archive& archive, const Changes& changes) {
    using Failure = Outcome<std::string>;
    const std::string_view bytes = archive.bytes();
    const std::vector<Entry>& entries = archive.entries();
    const Layout& layout = archive.layout();

    // The records in the order they lie in the file, each checked against
    // its central record and its neighbours.
    std::vector<Record> records;
    // Untouched entries are measured too, because their offsets may move and their extents bound
    // the ranges copied later.
    records.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const Outcome<std::uint64_t> data = archive.dataOffset(entry);
        if (!data) {
            return Failure::failure("the entry " + quoted(entry) + ": " + data.problem());
        }
        Record record;
        record.index = i;
        record.start = entry.localHeaderOffset;
        record.headerEnd = *data;
        const std::string_view local = bytes.substr(record.start, record.headerEnd - record.start);
        const std::size_t nameLength = u16(local, local::nameLength);
        // The method is compared with the raw central record, and the name with the parsed entry.
        // A mismatch means the header found is not the one the directory describes.
        if (local.substr(localSize, nameLength) != entry.name ||
            u16(local, local::method) != u16(bytes, entry.centralOffset + central::method)) {
            return Failure::failure("the entry " + quoted(entry) +
                                    ": its local header does not match the central directory");
        }
        // The length comes from the central directory, since a local header with a descriptor may
        // hold zero sizes.
        record.end = *data + entry.compressedSize;
        if (u16(local, local::flags) & descriptorFlag) {
            record.descriptor64 =
                zip64Field(local.substr(localSize + nameLength)).has_value();
            // The signature is optional, so the four bytes behind the data decide. With 32-bit
            // sizes the descriptor is 12 bytes, or 16 when signed; with 64-bit sizes it is 20 or
            // 24. Data ending at 100 with a signed 32-bit descriptor gives a record end of 116.
            record.descriptorSigned = record.end + 4 <= bytes.size() &&
                                      u32(bytes, record.end) == descriptorSignature;
            record.end += (record.descriptorSigned ? 4 : 0) + 4 + (record.descriptor64 ? 16 : 8);
        }
        records.push_back(record);
    }
    // The central directory may list entries in another order than their data lies in the file,
    // while overlap checking and copying need file order.
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.start < b.start; });
    // Each record must end by the start of the next, and the last by the start of the directory.
    // The copying below relies on this: `record.start - cursor` is unsigned and would wrap if
    // records overlapped. Gaps between records are allowed and are copied.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint64_t limit =
            i + 1 < records.size() ? records[i + 1].start : layout.directoryStart;
        if (records[i].end > limit) {
            return Failure::failure("the entry " + quoted(entries[records[i].index]) +
                                    " overlaps the next record of the archive");
        }
    }

    std::string out;
    out.reserve(bytes.size());
    // How far each entry's local header moves.
    std::vector<std::int64_t> moved(entries.size(), 0);
    // Filled for replaced entries only, and read again when their central records are written.
    std::vector<std::uint32_t> newCrc(entries.size());
    std::vector<std::uint64_t> newCompressed(entries.size()), newSize(entries.size());
    // The first source byte not yet copied or skipped. Untouched records are not copied one by
    // one: they wait behind the cursor and go out in one piece before the next changed record or
    // the directory.
    std::uint64_t cursor = 0;
    for (const Record& record : records) {
        const Entry& entry = entries[record.index];
        const auto change = changes.find(record.index);
        if (change == changes.end()) {
            // The record is not in `out` yet, so its place is worked out from what is pending.
            // With `out` at 150 bytes, the cursor at 200 and a start of 260, it will land at 210
            // and moves by -50.
            moved[record.index] = static_cast<std::int64_t>(out.size() + (record.start - cursor)) -
                                  static_cast<std::int64_t>(record.start);
            continue;
        }
        out.append(bytes.substr(cursor, record.start - cursor));
        // Skips the old header, data and descriptor together; whatever replaces them is appended
        // below.
        cursor = record.end;
        moved[record.index] =
            static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(record.start);
        if (!change->second) {
            continue;   // removed
        }
        const std::string& content = *change->second;
        std::string data;
        if (entry.method == methodStored) {
            data = content;
        } else if (entry.method == methodDeflated) {
            data = deflateRaw(content);
        } else {
            return Failure::failure("the entry " + quoted(entry) +
                                    " is neither stored nor deflated");
        }
        newCrc[record.index] = crcOf(content);
        newCompressed[record.index] = data.size();
        newSize[record.index] = content.size();
        // Patched in place, so name and extra field keep their lengths and the positions measured
        // in the old header still hold.
        std::string header(bytes.substr(record.start, record.headerEnd - record.start));
        const std::size_t nameLength = u16(header, local::nameLength);
        const auto field = zip64Field(std::string_view(header).substr(localSize + nameLength));
        const bool needs64 = content.size() >= more32 || data.size() >= more32;
        if (needs64 && !field) {
            return Failure::failure("the entry " + quoted(entry) +
                                    " would need a Zip64 size field it does not have");
        }
        // With a descriptor, the local header stays as it was and the new CRC and sizes go behind
        // the data instead.
        if (!(u16(header, local::flags) & descriptorFlag)) {
            setField(header, local::crc, newCrc[record.index], 4);
            if (field && u32(header, local::size) == more32) {
                // The local Zip64 field holds both sizes, the full one first.
                if (field->second < 16) {
                    return Failure::failure("the entry " + quoted(entry) +
                                            " has a damaged Zip64 field");
                }
                setField(header, localSize + nameLength + field->first, content.size(), 8);
                setField(header, localSize + nameLength + field->first + 8, data.size(), 8);
            } else {
                // A Zip64 field may be present while the 32-bit size is not marked as all ones;
                // the sizes then have to fit the 32-bit fields.
                if (needs64) {
                    return Failure::failure("the entry " + quoted(entry) +
                                            " would need a Zip64 size field it does not have");
                }
                setField(header, local::compressedSize, data.size(), 4);
                setField(header, local::size, content.size(), 4);
            }
        }
        out += header;
        out += data;
        if (u16(header, local::flags) & descriptorFlag) {
            if (record.descriptorSigned) {
                putField(out, descriptorSignature, 4);
            }
            putField(out, newCrc[record.index], 4);
            const unsigned width = record.descriptor64 ? 8 : 4;
            if (!record.descriptor64 && needs64) {
                return Failure::failure("the entry " + quoted(entry) +
                                        " would need a Zip64 size field it does not have");
            }
            // A descriptor holds the compressed size first, the reverse of the order in the Zip64
            // extra field.
            putField(out, data.size(), width);
            putField(out, content.size(), width);
        }
    }
    // Covers everything from the last changed record to the directory, or the whole front of the
    // file when nothing changed.
    out.append(bytes.substr(cursor, layout.directoryStart - cursor));
    const std::int64_t directoryMoved =
        static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(layout.directoryStart);

    // The central directory, record by record in its own order.
    std::uint64_t removed = 0;
    std::uint64_t removedBytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const auto change = changes.find(i);
        if (change != changes.end() && !change->second) {
            ++removed;
            removedBytes += entry.centralLength;
            continue;
        }
        std::string record(bytes.substr(entry.centralOffset, entry.centralLength));
        bool fits = true;
        // Zip64 values come in the order size, compressed size, offset, each
        // present only when its 32-bit field holds all ones.
        const bool size64 = u32(record, central::size) == more32;
        const bool compressed64 = u32(record, central::compressedSize) == more32;
        // With both sizes marked, the offset is the third Zip64 value, slot 2; with neither, it is
        // the first, slot 0.
        const std::size_t offsetSlot = (size64 ? 1 : 0) + (compressed64 ? 1 : 0);
        // The stored offset does not count the `shift` bytes in front of the archive, while
        // `localHeaderOffset` does, so the shift is taken off before the move is added. The sum is
        // done signed because `moved` can be negative.
        bool ok = setCentralValue(
            record, central::localOffset,
            static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                           u32(record, central::localOffset) == more32
                                               ? entry.localHeaderOffset - layout.shift
                                               : u32(record, central::localOffset)) +
                                       moved[i]),
            offsetSlot, fits);
        if (ok && change != changes.end()) {
            setField(record, central::crc, newCrc[i], 4);
            // The full size, if marked, is always the first Zip64 value; the compressed size
            // follows it, or takes slot 0 when the full size is not there.
            ok = setCentralValue(record, central::size, newSize[i], 0, fits) &&
                 setCentralValue(record, central::compressedSize, newCompressed[i],
                                 size64 ? 1 : 0, fits);
        }
        if (!ok) {
            return Failure::failure("the entry " + quoted(entry) +
                                    (fits ? std::string(" has a damaged Zip64 field")
                                          : " would need a Zip64 field it does not have"));
        }
        out += record;
    }
    // What the directory holds past its last record stays, as everything
    // else does.
    const std::uint64_t recordsEnd =
        entries.empty() ? layout.directoryStart
                        : entries.back().centralOffset + entries.back().centralLength;
    out.append(bytes.substr(recordsEnd, layout.directoryEnd - recordsEnd));
    // Zip64 end record and locator (when there are), then the end record
    // and its comment: counts, the directory's size and offset moved.
    std::string tail(bytes.substr(static_cast<std::size_t>(layout.directoryEnd)));
    // The position of the end record within `tail`: 0 when no Zip64 records precede it.
    const std::size_t endAt = static_cast<std::size_t>(layout.endRecord - layout.directoryEnd);
    // Adds `by` to a field of `tail`. A 16- or 32-bit field of all ones is left alone and counts
    // as success. False means the result would be negative or would not fit below the 32-bit
    // marker.
    auto shiftField = [&](std::size_t at, unsigned width, std::int64_t by) {
        const std::uint64_t value = field(tail, at, width);
        if (width == 4 && value == more32) {
            return true;
        }
        if (width == 2 && value == more16) {
            return true;
        }
        const std::int64_t moved64 = static_cast<std::int64_t>(value) + by;
        if (moved64 < 0 || (width == 4 && static_cast<std::uint64_t>(moved64) >= more32)) {
            return false;
        }
        setField(tail, at, static_cast<std::uint64_t>(moved64), width);
        return true;
    };
    const std::int64_t lessEntries = -static_cast<std::int64_t>(removed);
    const std::int64_t lessDirectory = -static_cast<std::int64_t>(removedBytes);
    bool ok = true;
    // A gap between the directory's end and the end record means Zip64 records lie there, with the
    // locator right before the end record. The locator points at the Zip64 end record, which sits
    // behind the directory, so it moves by both amounts: 300 bytes less entry data and a 60-byte
    // central record removed make -360.
    if (layout.directoryEnd != layout.endRecord) {
        ok = shiftField(zip64end::entriesOnDisk, 8, lessEntries) &&
             shiftField(zip64end::entries, 8, lessEntries) &&
             shiftField(zip64end::directorySize, 8, lessDirectory) &&
             shiftField(zip64end::directoryOffset, 8, directoryMoved) &&
             shiftField(endAt - zip64LocatorSize + locator::endOffset, 8,
                        directoryMoved + lessDirectory);
    }
    // Only removals change the counts and the directory size, since a replaced entry's central
    // record keeps its length.
    ok = ok && shiftField(endAt + end::entriesOnDisk, 2, lessEntries) &&
         shiftField(endAt + end::entries, 2, lessEntries) &&
         shiftField(endAt + end::directorySize, 4, lessDirectory) &&
         shiftField(endAt + end::directoryOffset, 4, directoryMoved);
    if (!ok) {
        return Failure::failure("the archive would need Zip64 records it does not have");
    }
    out += tail;
    // Bytes kept as they were can read differently in their new place: a
    // Zip64 locator's signature left in front of the end record once the
    // directory is gone, say.  What would not read back as these entries
    // is never given out.
    const Outcome<Archive> back = Archive::read(out);
    // Replaced entries count as kept; only removals lower the number expected from reading the
    // result.
    const std::uint64_t kept = entries.size() - removed;
    if (!back || back->entries().size() != kept) {
        return Failure::failure(
            "written again, the archive would not read back (" +
            (back ? "it would hold " + std::to_string(back->entries().size()) +
                        " entries, not " + std::to_string(kept)
                  : back.problem()) +
            ")");
    }
    return out;
}

} // namespace Zip
