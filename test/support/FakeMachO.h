// Small Mach-O images made in memory, for the tests of tools/macho: a
// 64-bit header, one LC_SEGMENT_64 per segment that the sections name, any
// further load commands, and each section's bytes at its file offset.
// A segment's address is fakeBase plus its file offset; __TEXT begins at
// offset 0, as in a linked executable.
#ifndef FAKEMACHO_H
#define FAKEMACHO_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using ByteVector = std::vector<uint8_t>;

constexpr uint64_t fakeBase = 0x100000000;

struct FakeSection {
    std::string segment;
    std::string name;
    uint32_t offset;          // in the file
    ByteVector bytes;
};

ByteVector fakeMachO(uint32_t cputype, const std::vector<FakeSection>& sections,
                     const std::vector<ByteVector>& extraCommands, size_t fileSize);

// Little- and big-endian stores into `b` at `at`, growing it when needed,
// and appends at the end.
void put32le(ByteVector& b, size_t at, uint32_t v);
void put64le(ByteVector& b, size_t at, uint64_t v);
void put32be(ByteVector& b, size_t at, uint32_t v);
void append32le(ByteVector& b, uint32_t v);
void append64le(ByteVector& b, uint64_t v);

// The message of the macho::MachOError that `run` throws, or "(no error)".
std::string machOErrorOf(const std::function<void()>& run);

} // namespace testsupport

#endif
