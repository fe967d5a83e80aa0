#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "CodeSignature.h"
#include "MachOWriter.h"
#include "Sha256.h"

using namespace testsupport;

namespace {

constexpr size_t codeSize = 10240;   // two and a half pages of 4096

struct Signing {
    uint8_t hashType = 2;
    uint8_t hashSize = 32;
    int32_t codeLimitDelta = 0;
    int32_t slotsDelta = 0;
    uint32_t magic = 0xfade0cc0;
};

// A slice of `codeSize` bytes followed by an ad-hoc signature over them, as
// the linker writes it.
ByteVector signedSlice(const Signing& s = Signing()) {
    const uint32_t pages = (codeSize + 4095) / 4096;
    const uint32_t cdSize = 52 + 32 * pages;
    ByteVector lc;
    append32le(lc, 0x1d);
    append32le(lc, 16);
    append32le(lc, codeSize);
    append32le(lc, 20 + cdSize);
    ByteVector b = fakeMachO(0x0100000c, {{"__TEXT", "__text", 0x1000, ByteVector(0x100, 0xd5)}},
                             {lc}, codeSize);
    for (size_t i = 0x1100; i < codeSize; ++i) b[i] = uint8_t(i * 7);

    b.resize(codeSize + 20 + cdSize);
    put32be(b, codeSize, s.magic);
    put32be(b, codeSize + 4, 20 + cdSize);
    put32be(b, codeSize + 8, 1);
    put32be(b, codeSize + 12, 0);
    put32be(b, codeSize + 16, 20);
    const size_t cd = codeSize + 20;
    put32be(b, cd, 0xfade0c02);
    put32be(b, cd + 4, cdSize);
    put32be(b, cd + 8, 0x20100);
    put32be(b, cd + 12, 0x20002);
    put32be(b, cd + 16, 52);
    put32be(b, cd + 20, 44);
    put32be(b, cd + 28, pages + s.slotsDelta);
    put32be(b, cd + 32, uint32_t(codeSize + s.codeLimitDelta));
    b[cd + 36] = s.hashSize;
    b[cd + 37] = s.hashType;
    b[cd + 39] = 12;
    std::memcpy(b.data() + cd + 44, "fake.id", 8);
    for (uint32_t i = 0; i < pages; ++i) {
        const size_t begin = size_t(i) * 4096;
        const sha256::Digest d = sha256::of(b.data() + begin, std::min<size_t>(4096, codeSize - begin));
        std::copy(d.begin(), d.end(), b.begin() + cd + 52 + 32 * i);
    }
    return b;
}

codesign::Summary verify(const ByteVector& b) {
    const macho::MachO m = macho::MachO::parse(macho::Bytes(b.data(), b.size()));
    return codesign::verify(m.slices.at(0));
}

TEST(CodeSignature, AcceptsAnAdHocSignatureOverEveryPage) {
    const codesign::Summary s = verify(signedSlice());
    EXPECT_EQ(s.pages, 3u);
    EXPECT_EQ(s.pageSize, 4096u);
    EXPECT_EQ(s.flags, 0x20002u);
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
             return fakeMachO(0x0100000c, {{"__TEXT", "__text", 0x1000, ByteVector(4, 0)}}, {}, 0x1100);
         },
         "no code signature (LC_CODE_SIGNATURE)"},
        {"not an embedded signature", [] { return signedSlice({2, 32, 0, 0, 0xfade0b01}); },
         "the code signature is not an embedded signature (bad magic)"},
        {"SHA-1 hashes", [] { return signedSlice({1, 20, 0, 0, 0xfade0cc0}); },
         "the code directory's hashes are not SHA-256 (type 1, size 20)"},
        {"covers less than the code", [] { return signedSlice({2, 32, -4096, 0, 0xfade0cc0}); },
         "the signature covers 6144 bytes, but the signature itself begins at 10240"},
        {"a page without a hash", [] { return signedSlice({2, 32, 0, -1, 0xfade0cc0}); },
         "the code directory has 2 page hashes for 3 pages"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machOErrorOf([&] { verify(c.make()); }), c.message) << c.name;
    }
}

} // namespace
