#include "ZipWriter.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace testsupport {

namespace {

void put(std::string& out, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xff);
    }
}

std::string deflateRaw(const std::string& content) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

} // namespace

std::string zipOf(const std::vector<ZipItem>& items, const std::string& comment, bool zip64) {
    std::string out;
    std::string directory;
    for (const ZipItem& item : items) {
        const std::string data = item.deflated ? deflateRaw(item.content) : item.content;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(item.content.data()),
                                static_cast<uInt>(item.content.size()));
        const std::uint16_t method = item.deflated ? 8 : 0;
        const std::size_t offset = out.size();
        put(out, 0x04034b50, 4);
        put(out, 20, 2); // version needed
        put(out, 0, 2);  // flags
        put(out, method, 2);
        put(out, 0, 4); // time, date
        put(out, crc, 4);
        put(out, data.size(), 4);
        put(out, item.content.size(), 4);
        put(out, item.name.size(), 2);
        put(out, 0, 2); // extra
        out += item.name + data;

        put(directory, 0x02014b50, 4);
        put(directory, 20, 2); // version made by
        put(directory, 20, 2);
        put(directory, 0, 2);
        put(directory, method, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, data.size(), 4);
        put(directory, item.content.size(), 4);
        put(directory, item.name.size(), 2);
        put(directory, 0, 2); // extra
        put(directory, 0, 2); // comment
        put(directory, 0, 2); // disk
        put(directory, 0, 2); // internal attributes
        put(directory, 0, 4); // external attributes
        put(directory, offset, 4);
        directory += item.name;
    }
    const std::size_t directoryOffset = out.size();
    out += directory;
    if (zip64) {
        const std::size_t recordOffset = out.size();
        put(out, 0x06064b50, 4);
        put(out, 44, 8); // the size of the rest of the record
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 8); // disks
        put(out, items.size(), 8);
        put(out, items.size(), 8);
        put(out, directory.size(), 8);
        put(out, directoryOffset, 8);
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, recordOffset, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4); // disks
    put(out, zip64 ? 0xffff : items.size(), 2);
    put(out, zip64 ? 0xffff : items.size(), 2);
    put(out, zip64 ? 0xffffffff : directory.size(), 4);
    put(out, zip64 ? 0xffffffff : directoryOffset, 4);
    put(out, comment.size(), 2);
    return out + comment;
}

std::string jarOf(const std::optional<std::string>& mainClass,
                  const std::vector<std::string>& classes) {
    std::vector<ZipItem> items = {
        {"META-INF/", "", false},
        {"META-INF/MANIFEST.MF",
         "Manifest-Version: 1.0\r\n" +
             (mainClass ? "Main-Class: " + *mainClass + "\r\n" : std::string()) +
             "Created-By: test\r\n\r\n"}};
    for (std::string name : classes) {
        for (char& c : name) {
            c = c == '.' ? '/' : c;
        }
        items.push_back({name + ".class", "\xca\xfe\xba\xbe"});
    }
    return zipOf(items);
}

} // namespace testsupport
