// Arbitrary bytes given to the signature writer, in codesign's pages for
// each architecture or in 4 KB or 16 KB pages for all: whatever it signs
// must verify in every slice as the bundle check verifies it and sign again
// to the same bytes, and a seal can name it by one of its cdhashes;
// whatever it refuses, it refuses in one line, and so does the ad-hoc
// identifier's unique part.  The bytes also go to the DER entitlements
// encoder, whose every element must be well-formed DER (the shortest
// length form, contents exactly its length) with its dictionary keys in
// order; the seeds there are entitlements property lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codesign/MachOSigner.h"
#include "codesign/Requirements.h"
#include "codesign/SealWriter.h"
#include "codesign/SliceSignature.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "sign_fuzz: %s\n", why.c_str());
    std::abort();
}

// Takes the next DER element off `in`: false unless its length has the
// shortest form and its contents are all there.
bool element(std::string_view& in, unsigned char& tag, std::string_view& contents) {
    if (in.size() < 2) return false;
    tag = static_cast<unsigned char>(in[0]);
    std::size_t length = static_cast<unsigned char>(in[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || in.size() < 2 + count || in[2] == 0) return false;
        length = 0;
        for (std::size_t i = 0; i != count; ++i) {
            length = length << 8 | static_cast<unsigned char>(in[2 + i]);
        }
        if (length < 0x80) return false;
        header += count;
    }
    if (in.size() - header < length) return false;
    contents = in.substr(header, length);
    in.remove_prefix(header + length);
    return true;
}

// Whether `der` is a run of well-formed DER elements; a constructed one's
// contents too, and those of [CONTEXT 16], a dictionary, SEQUENCEs
// {UTF8String key, value} in increasing key order.
bool wellFormed(std::string_view der, int depth = 0) {
    if (depth > 64) return false;
    while (!der.empty()) {
        unsigned char tag;
        std::string_view contents;
        if (!element(der, tag, contents) || ((tag & 0x20) && !wellFormed(contents, depth + 1))) {
            return false;
        }
        if (tag != 0xb0) continue;
        std::string_view previous;
        for (bool first = true; !contents.empty(); first = false) {
            unsigned char pairTag, keyTag;
            std::string_view pair, key;
            if (!element(contents, pairTag, pair) || pairTag != 0x30 ||
                !element(pair, keyTag, key) || keyTag != 0x0c || (!first && !(previous < key))) {
                return false;
            }
            previous = key;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes as entitlements: encoded or refused in one line.
    const Outcome<std::string> der = signing::derEntitlements(bytes);
    if (!der && der.problem().find('\n') != std::string::npos) {
        fail("an entitlements refusal that is not one line");
    }
    if (der && (der->empty() || static_cast<unsigned char>((*der)[0]) != 0x70 ||
                !wellFormed(*der))) {
        fail("entitlements encoded as what is not well-formed DER");
    }
    const Outcome<std::string> identifier = signing::adHocIdentifier("fuzz", bytes);
    if (!identifier && identifier.problem().find('\n') != std::string::npos) {
        fail("an identifier refusal that is not one line");
    }
    const std::optional<std::uint8_t> pageShifts[] = {std::nullopt, 12, 14};
    signing::SignOptions options;
    options.identifier = "fuzz";
    options.hardened = size % 2 == 1;
    options.pageShift = pageShifts[size % 3];
    const Outcome<std::string> signedFile = signing::sign(bytes, options);
    if (!signedFile) {
        if (signedFile.problem().empty() || signedFile.problem().find('\n') != std::string::npos) {
            fail("a refusal that is not one line");
        }
        return 0;
    }
    // Verified as the check verifies it: every code directory's pages (SHA-1
    // ones too), the bound blobs.
    const signing::FileSignature verified = signing::read(*signedFile);
    if (!verified.problem.empty()) {
        fail("signed file cannot be read: " + verified.problem);
    }
    for (const signing::SliceSignature& slice : verified.slices) {
        if (slice.kind != signing::Kind::AdHoc) {
            fail(std::string("a slice is ") + signing::kindName(slice.kind) + ", not ad-hoc");
        }
        if (!slice.problems.empty()) {
            fail("signed file does not verify: " + slice.problems.front());
        }
    }
    std::vector<std::string> cdhashes;
    for (const signing::SliceSignature& slice : verified.slices) {
        for (const signing::Directory& d : slice.directories) cdhashes.push_back(d.cdhash);
    }
    const Outcome<signing::seal::Nested> nested =
        signing::seal::nestedEntry(*signedFile);
    if (!nested) {
        fail("a seal cannot name the signed file: " + nested.problem());
    }
    if (std::find(cdhashes.begin(), cdhashes.end(), nested->cdhash) == cdhashes.end()) {
        fail("the cdhash a seal names the signed file by is none of its own");
    }
    const Outcome<std::string> again = signing::sign(*signedFile, options);
    if (!again || *again != *signedFile) {
        fail("signing the signed file again changes it");
    }
    return 0;
}
