// The whole bundle check over a bundle made from the fuzzer's bytes: the
// launcher's start-up on its configuration file, Info.plist, the launcher
// and the runtime's libraries read as Mach-O files, their signatures and
// entitlements, and both reports.  Every input must end in exit status 0,
// 1 or 2, with a text report in which no value brought a control byte
// other than the line feeds between lines and a JSON report that is valid
// JSON; never in a crash, leak, hang or sanitizer report.
//
// The input is cut at each "\n@@\n" into the parts: the configuration
// file, Contents/Info.plist, the launcher, the runtime's libjli.dylib and
// its lib/server/libjvm.dylib, the bundle's seal
// (Contents/_CodeSignature/CodeResources, walked and compared with the
// bundle's files) and Contents/app/main.jar (a configuration naming it has
// its manifest read).  A part the input does not reach is no file at all.  The bundle lies in a folder of this process's own, made at
// start and removed at exit, so that several workers never share one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "BundleCheck.h"
#include "CheckReport.h"
#include "FuzzScratch.h"

namespace {

const std::string_view separator = "\n@@\n";

std::string scratch;
std::string exe;
// In the order of the input's parts.
std::string parts[7];

void writeOrRemove(const std::string& path, const std::string_view* bytes) {
    std::remove(path.c_str());
    if (!bytes) {
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out) {
        std::fprintf(stderr, "check_fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fuzz::makeScratch("check_fuzz");
    const std::string root = scratch + "/X.app/Contents";
    const std::string lib = root + "/runtime/Contents/Home/lib";
    std::filesystem::create_directories(root + "/MacOS");
    std::filesystem::create_directories(root + "/app");
    std::filesystem::create_directories(root + "/_CodeSignature");
    std::filesystem::create_directories(lib + "/server");
    std::filesystem::create_directories(scratch + "/home");
    exe = root + "/MacOS/X";
    const std::string paths[] = {root + "/app/X.cfg", root + "/Info.plist", exe,
                                 lib + "/libjli.dylib", lib + "/server/libjvm.dylib",
                                 root + "/_CodeSignature/CodeResources", root + "/app/main.jar"};
    std::copy(std::begin(paths), std::end(paths), std::begin(parts));
    setenv("HOME", (scratch + "/home").c_str(), 1);
    unsetenv("VANTREL_DEBUG");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    bool reached = true;
    for (const std::string& path : parts) {
        const std::size_t cut = rest.find(separator);
        const std::string_view part = rest.substr(0, cut);
        writeOrRemove(path, reached ? &part : nullptr);
        reached = cut != std::string_view::npos;
        rest = reached ? rest.substr(cut + separator.size()) : std::string_view();
    }
    unsetenv("DYLD_LIBRARY_PATH");

    const BundleFacts facts = checkBundle(exe, {});
    const int status = exitStatus(facts);
    const std::string text = CheckReport::text(facts);
    const std::string json = CheckReport::json(facts);
    if (status != 0 && status != 1 && status != 2) {
        std::fprintf(stderr, "check_fuzz: exit status %d\n", status);
        std::abort();
    }
    if (!nlohmann::json::accept(json)) {
        std::fprintf(stderr, "check_fuzz: the JSON report is not JSON:\n%s", json.c_str());
        std::abort();
    }
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7f) {
            std::fprintf(stderr, "check_fuzz: control byte 0x%02x in the text report:\n%s",
                         byte, text.c_str());
            std::abort();
        }
    }
    return 0;
}
