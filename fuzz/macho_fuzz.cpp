// Arbitrary bytes as a Mach-O file, the entitlements found in it as a
// property list, and its code signature verified, as the bundle check
// reads them; as nested code named in a resource seal, by its designated
// requirement read back to text, as the signer names it; as a runtime's
// launcher library, of the kind the bundle maker finds it, read from a
// file of this process's own scratch folder; and as a version such as
// LSMinimumSystemVersion, which must print back as it parsed.  Every
// refusal is one line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "BinaryKind.h"
#include "BundleRuntime.h"
#include "FuzzScratch.h"
#include "InputFile.h"
#include "MachOFacts.h"
#include "Plist.h"
#include "codesign/SealWriter.h"
#include "codesign/SliceSignature.h"

namespace {

std::string scratch;
std::string runtimeHome;
std::string library;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "macho_fuzz: %s\n", why.c_str());
    std::abort();
}

void requireOneLine(const std::string& text, const char* what) {
    if (text.empty() || text.find('\n') != std::string::npos) {
        fail(std::string(what) + " that is not one line: " + text);
    }
}

// The bytes as the launcher library of a runtime given to the bundle maker.
void findRuntime(std::string_view bytes, const macho::facts::File& file) {
    std::ofstream(library, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    const BinaryKind kind = binaryKind(file);
    const Outcome<BundleRuntime> runtime = BundleRuntime::find(runtimeHome, BinaryKind::MachO);
    if (runtime) {
        if (kind != BinaryKind::MachO || runtime->library != library || runtime->isBundle) {
            fail("a runtime found whose library is " + std::string(describe(kind)));
        }
    } else {
        requireOneLine(runtime.problem(), "a runtime refused");
        if (kind == BinaryKind::MachO) {
            fail("a Mach-O library refused: " + runtime.problem());
        }
    }
    const Outcome<std::string> head = InputFile::head("--icon", library, 4);
    if (!head) {
        fail("the head of the file is not read: " + head.problem());
    }
    if (*head != bytes.substr(0, 4)) {
        fail("the head of the file is not its first bytes");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fuzz::makeScratch("macho_fuzz");
    runtimeHome = scratch + "/jdk";
    std::filesystem::create_directories(runtimeHome + "/lib");
    library = runtimeHome + "/lib/libjli.dylib";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    macho::facts::Version version;
    if (macho::facts::Version::parse(bytes, version)) {
        macho::facts::Version back;
        if (!macho::facts::Version::parse(version.text(), back) || !(back == version)) {
            std::fprintf(stderr, "macho_fuzz: version %s does not read back\n",
                         version.text().c_str());
            std::abort();
        }
    }
    const macho::facts::File file = macho::facts::read(bytes);
    for (const macho::facts::Slice& slice : file.slices) {
        slice.arch();
        if (slice.signature && slice.signature->entitlements) {
            Plist::parse(*slice.signature->entitlements);
        }
    }
    signing::read(bytes);
    const Outcome<signing::seal::Nested> nested = signing::seal::nestedEntry(bytes);
    if (!nested) {
        requireOneLine(nested.problem(), "a nested entry refused");
    } else if (nested->requirement.empty()) {
        fail("nested code named by no requirement");
    }
    findRuntime(bytes, file);
    return 0;
}
