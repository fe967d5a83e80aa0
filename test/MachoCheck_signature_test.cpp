#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "CodeSignature.h"
#include "MachOWriter.h"
#include "codesign/Digest.h"

using namespace testsupport;
using namespace macho;

namespace {

constexpr size_t codeSize = 10240;   // two and a half pages of 4096

struct Signing {
    uint8_t hashType = codeDirectory::hashSha256;
    uint8_t hashSize = codeDirectory::sha256Size;
    int32_t codeLimitDelta = 0;
    int32_t slotsDelta = 0;
    uint32_t magic = signature::superBlobMagic;
    uint32_t directoryOffset = 0;      // in the index; 0: where it is
};

// A slice of `codeSize` bytes followed by an ad-hoc signature over them, as
// the linker writes it.
ByteVector signedSlice(const Signing& s = Signing()) {
    const uint32_t pages = (codeSize + 4095) / 4096;
    const uint32_t identifierAt = uint32_t(codeDirectory::minSize);
    const uint32_t hashesAt = identifierAt + 8;        // after "fake.id"
    const uint32_t cdSize = hashesAt + codeDirectory::sha256Size * pages;
    // The superblob's header and an index of one entry.
    const uint32_t cdOffset = uint32_t(signature::superBlobHeaderSize + signature::indexEntrySize);
    ByteVector lc;
    append32le(lc, loadCommand::codeSignature);
    append32le(lc, linkeditData::size);
    append32le(lc, codeSize);
    append32le(lc, cdOffset + cdSize);
    ByteVector b = fakeMachO(cpu::arm64, {{"__TEXT", "__text", 0x1000, ByteVector(0x100, 0xd5)}},
                             {lc}, codeSize);
    for (size_t i = 0x1100; i < codeSize; ++i) b[i] = uint8_t(i * 7);

    b.resize(codeSize + cdOffset + cdSize);
    put32be(b, codeSize, s.magic);
    put32be(b, codeSize + signature::lengthOffset, cdOffset + cdSize);
    put32be(b, codeSize + signature::countOffset, 1);
    put32be(b, codeSize + signature::superBlobHeaderSize, signature::slotCodeDirectory);
    put32be(b, codeSize + signature::superBlobHeaderSize + signature::indexOffsetOffset,
            s.directoryOffset ? s.directoryOffset : cdOffset);
    const size_t cd = codeSize + cdOffset;
    put32be(b, cd, signature::codeDirectoryMagic);
    put32be(b, cd + signature::lengthOffset, cdSize);
    put32be(b, cd + codeDirectory::versionOffset, 0x20100);
    put32be(b, cd + codeDirectory::flagsOffset,
            codeDirectory::flagLinkerSigned | codeDirectory::flagAdhoc);
    put32be(b, cd + codeDirectory::hashesOffset, hashesAt);
    put32be(b, cd + codeDirectory::identifierOffset, identifierAt);
    put32be(b, cd + codeDirectory::codeSlotCountOffset, pages + s.slotsDelta);
    put32be(b, cd + codeDirectory::codeLimitOffset, uint32_t(codeSize + s.codeLimitDelta));
    b[cd + codeDirectory::hashSizeOffset] = s.hashSize;
    b[cd + codeDirectory::hashTypeOffset] = s.hashType;
    b[cd + codeDirectory::pageShiftOffset] = 12;
    std::memcpy(b.data() + cd + identifierAt, "fake.id", 8);
    for (uint32_t i = 0; i < pages; ++i) {
        const size_t begin = size_t(i) * 4096;
        const std::string d = signing::digest::of(
            codeDirectory::hashSha256,
            std::string_view(reinterpret_cast<const char*>(b.data()) + begin,
                             std::min<size_t>(4096, codeSize - begin)));
        std::copy(d.begin(), d.end(), b.begin() + cd + hashesAt + codeDirectory::sha256Size * i);
    }
    return b;
}

codesign::Summary verify(const ByteVector& b) {
    const structure::Image m = testsupport::valueOf(structure::Image::parse(structure::Bytes(b.data(), b.size())));
    return testsupport::valueOf(codesign::verify(m.slices.at(0)));
}

TEST(CodeSignature, AcceptsAnAdHocSignatureOverEveryPage) {
    const codesign::Summary s = verify(signedSlice());
    EXPECT_EQ(s.pages, 3u);
    EXPECT_EQ(s.pageSize, 4096u);
    EXPECT_EQ(s.flags, codeDirectory::flagLinkerSigned | codeDirectory::flagAdhoc);
    EXPECT_EQ(s.identifier, "fake.id");
}

TEST(CodeSignature, NamesTheFaultThatTheKernelWouldRefuse) {
    const struct {
        const char* name;
        std::function<ByteVector()> make;
        const char* message;
    } cases[] = {
        {"a code byte changed after signing",
         [] {
             ByteVector b = signedSlice();
             b[5000] ^= 1;
             return b;
         },
         "page 1 (bytes 4096 to 8192) does not match its hash"},
        {"a byte of the short last page changed",
         [] {
             ByteVector b = signedSlice();
             b[codeSize - 1] ^= 0x80;
             return b;
         },
         "page 2 (bytes 8192 to 10240) does not match its hash"},
        {"a load command changed (the header is signed too)",
         [] {
             ByteVector b = signedSlice();
             b[32 + 8] = 'X';
             return b;
         },
         "page 0 (bytes 0 to 4096) does not match its hash"},
        {"no signature",
         [] {
             return fakeMachO(cpu::arm64, {{"__TEXT", "__text", 0x1000, ByteVector(4, 0)}}, {}, 0x1100);
         },
         "no code signature (LC_CODE_SIGNATURE)"},
        {"not an embedded signature", [] { return signedSlice({codeDirectory::hashSha256, codeDirectory::sha256Size, 0, 0, 0xfade0b01}); },
         "the code signature is not an embedded signature (bad magic)"},
        {"SHA-1 hashes", [] { return signedSlice({codeDirectory::hashSha1, 20, 0, 0, signature::superBlobMagic}); },
         "the code directory's hashes are not SHA-256 (type 1, size 20)"},
        {"covers less than the code", [] { return signedSlice({codeDirectory::hashSha256, codeDirectory::sha256Size, -4096, 0,
                                                     signature::superBlobMagic}); },
         "the signature covers 6144 bytes, but the signature itself begins at 10240"},
        {"a page without a hash", [] { return signedSlice({codeDirectory::hashSha256, codeDirectory::sha256Size, 0, -1,
                                                      signature::superBlobMagic}); },
         "the code directory has 2 page hashes for 3 pages"},
        {"a directory offset whose length field wraps 32 bits",
         [] {
             Signing s;
             s.directoryOffset = 0xfffffffc;
             return signedSlice(s);
         },
         "code directory runs past the end (4294967296+4 of 168 bytes)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machOErrorOf([&] { verify(c.make()); }), c.message) << c.name;
    }
}

} // namespace
