// Arbitrary bytes as a bundle's package file and configuration file, then
// the launcher's whole start-up and launch over them, in the run frame, as
// the first entry into the process runs it.  Every input must end in exit
// status 0 or 1 (1 whenever the runtime refused the launch), never in a
// crash, leak, hang or sanitizer report.
//
// The input's first line, its line feed included, is Contents/app/.package
// and the rest is the configuration file; an input without a line feed is
// the configuration file alone, and the bundle then has no package file.
// The input's length picks the rest of the world: bit 0 set, the runtime's
// JLI_Launch returns 1 (else 0); bit 1 set, "HOME" is unset (else a folder
// beside the bundle, so that a package name finds no real per-user file).
//
// The start-up finds the bundle from the executable's own path, which is
// here the one SysInfo::setProcessModulePath names (as in applauncher-check): a bundle
// in a folder of this process's own, made at start and removed at exit, so
// that several workers never share one, with the runtime library whose
// JLI_Launch records nothing at Contents/runtime/Contents/Home/lib.  Each
// input rewrites the two files in that bundle.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>

#include "BundleStartup.h"
#include "FileUtils.h"
#include "FuzzScratch.h"
#include "JvmLauncher.h"
#include "SysInfo.h"
#include "VtError.h"
#include "app.h"

namespace {

std::string packagePath;
std::string cfgPath;
std::string homeDir;

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "launcher_fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

void launchOnce() {
    const std::unique_ptr<Jvm> jvm = BundleStartup::createJvm(VT_SOURCE_POS);
    jvm->launch();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& scratch = fuzz::makeScratch("launcher_fuzz");
    const std::string rootDir = scratch + "/F.app";
    const std::string exe = rootDir + "/Contents/MacOS/F";
    const std::string appDir = rootDir + "/Contents/app";
    const std::string lib = rootDir + "/Contents/runtime/Contents/Home/lib";
    std::filesystem::create_directories(rootDir + "/Contents/MacOS");
    std::filesystem::create_directories(appDir);
    std::filesystem::create_directories(lib);
    std::ofstream(exe).put('\n');
    std::filesystem::create_symlink(JLI_FUZZ_LIBRARY, lib + "/libjli.dylib");
    SysInfo::setProcessModulePath(exe);
    homeDir = scratch + "/home";
    mkdir(homeDir.c_str(), 0755);
    packagePath = FileUtils::combinePath(appDir, ".package");
    cfgPath = FileUtils::combinePath(appDir, "F.cfg");

    // The launch sees no command-line arguments, so the configuration's
    // own are used, and nothing of the caller's environment steers it.
    static char* args[] = {const_cast<char*>("launcher_fuzz"), nullptr};
    SysInfo::argc = 1;
    SysInfo::argv = args;
    for (const char* name : {"VANTREL_DEBUG", "JLI_RECORD_FILE", "JLI_REENTER",
                             "JLI_REPORT_ENV"}) {
        unsetenv(name);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* lineFeed = std::memchr(data, '\n', size);
    size_t packageSize = 0;
    if (lineFeed) {
        packageSize = static_cast<size_t>(static_cast<const uint8_t*>(lineFeed) - data) + 1;
        writeFile(packagePath, data, packageSize);
    } else {
        std::remove(packagePath.c_str());
    }
    writeFile(cfgPath, data + packageSize, size - packageSize);

    const bool refused = size & 1;
    setenv("JLI_RESULT", refused ? "1" : "0", 1);
    if (size & 2) {
        unsetenv("HOME");
    } else {
        setenv("HOME", homeDir.c_str(), 1);
    }
    // A launch puts the application folder on this variable: start every
    // input from the same environment.
    unsetenv("DYLD_LIBRARY_PATH");

    const int status = app::launch(std::nothrow, launchOnce, nullptr);
    // A refused launch reported as success would be the worst outcome.
    if ((status != 0 && status != 1) || (refused && status == 0)) {
        std::fprintf(stderr, "launcher_fuzz: exit status %d, JLI_Launch returned %d\n",
                     status, refused ? 1 : 0);
        std::abort();
    }
    return 0;
}
