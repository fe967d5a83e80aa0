// Arbitrary bytes given to the signature writer, in codesign's pages for
// each architecture or in 4 KB or 16 KB pages for all: whatever it signs
// must verify in every slice as the bundle check verifies it and sign again
// to the same bytes, and a seal can name it by one of its cdhashes;
// whatever it refuses, it refuses in one line, and so does the ad-hoc
// identifier's unique part.  The bytes also go to the DER entitlements
// encoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes as entitlements: encoded or refused in one line.
    const Outcome<std::string> der = signing::derEntitlements(bytes);
    if (!der && der.problem().find('\n') != std::string::npos) {
        fail("an entitlements refusal that is not one line");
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
