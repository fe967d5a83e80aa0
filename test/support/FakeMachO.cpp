#include "FakeMachO.h"

#include "MachOImage.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace testsupport {

namespace {

void grow(ByteVector& b, size_t size) {
    if (b.size() < size) b.resize(size);
}

void putName(ByteVector& b, size_t at, const std::string& name) {
    grow(b, at + 16);
    std::memcpy(b.data() + at, name.data(), std::min<size_t>(name.size(), 16));
}

} // namespace

void put32le(ByteVector& b, size_t at, uint32_t v) {
    grow(b, at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void put64le(ByteVector& b, size_t at, uint64_t v) {
    put32le(b, at, uint32_t(v));
    put32le(b, at + 4, uint32_t(v >> 32));
}

void put32be(ByteVector& b, size_t at, uint32_t v) {
    grow(b, at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

void append32le(ByteVector& b, uint32_t v) { put32le(b, b.size(), v); }
void append64le(ByteVector& b, uint64_t v) { put64le(b, b.size(), v); }

ByteVector fakeMachO(uint32_t cputype, const std::vector<FakeSection>& sections,
                     const std::vector<ByteVector>& extraCommands, size_t fileSize) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const FakeSection*>> bySegment;
    for (const FakeSection& s : sections) {
        if (!bySegment.count(s.segment)) order.push_back(s.segment);
        bySegment[s.segment].push_back(&s);
    }
    ByteVector cmds;
    for (const std::string& seg : order) {
        const auto& secs = bySegment[seg];
        uint64_t begin = seg == "__TEXT" ? 0 : UINT64_MAX, end = 0;
        for (const FakeSection* s : secs) {
            begin = std::min<uint64_t>(begin, s->offset);
            end = std::max<uint64_t>(end, s->offset + s->bytes.size());
        }
        const size_t at = cmds.size();
        put32le(cmds, at, 0x19);
        put32le(cmds, at + 4, uint32_t(72 + 80 * secs.size()));
        putName(cmds, at + 8, seg);
        put64le(cmds, at + 24, fakeBase + begin);
        put64le(cmds, at + 32, end - begin);
        put64le(cmds, at + 40, begin);
        put64le(cmds, at + 48, end - begin);
        put32le(cmds, at + 64, uint32_t(secs.size()));
        for (size_t k = 0; k < secs.size(); ++k) {
            const size_t so = at + 72 + 80 * k;
            putName(cmds, so, secs[k]->name);
            putName(cmds, so + 16, seg);
            put64le(cmds, so + 32, fakeBase + secs[k]->offset);
            put64le(cmds, so + 40, secs[k]->bytes.size());
            put32le(cmds, so + 48, secs[k]->offset);
            put32le(cmds, so + 76, 0);
        }
    }
    for (const ByteVector& c : extraCommands) cmds.insert(cmds.end(), c.begin(), c.end());

    ByteVector image(fileSize);
    put32le(image, 0, 0xfeedfacf);
    put32le(image, 4, cputype);
    put32le(image, 12, 2);
    put32le(image, 16, uint32_t(order.size() + extraCommands.size()));
    put32le(image, 20, uint32_t(cmds.size()));
    std::copy(cmds.begin(), cmds.end(), image.begin() + 32);
    for (const FakeSection& s : sections) {
        std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + s.offset);
    }
    return image;
}

std::string machOErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const macho::MachOError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace testsupport
