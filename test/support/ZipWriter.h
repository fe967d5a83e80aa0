// Zip archives written byte by byte for tests: each entry stored or
// deflated (zlib, raw), a central directory and its end record, so that
// tests can cut, bend or inflate them at will.  The constants are written
// out here, not taken from the reader, so a wrong constant on either side
// shows.
#ifndef ZIPWRITER_H
#define ZIPWRITER_H

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ZipItem {
    std::string name;
    std::string content;
    bool deflated = true;
};

// The archive of `items` in order; `comment` after the end record.  With
// `zip64` the counts and the directory's place are in a Zip64 end record,
// and the end record holds all ones there.
std::string zipOf(const std::vector<ZipItem>& items, const std::string& comment = "",
                  bool zip64 = false);

// The offsets of an archive's central directory fields, for tests that
// damage them: the end record starts 22 bytes before the end (no comment).
const std::size_t endRecordSize = 22;
const std::size_t endDirectoryOffsetField = 16; // within the end record

// A JAR with a manifest naming `mainClass` (none when nullopt) and an empty
// class file for each of `classes` ("a.b.Main" as a/b/Main.class).
std::string jarOf(const std::optional<std::string>& mainClass,
                  const std::vector<std::string>& classes = {});

} // namespace testsupport

#endif
