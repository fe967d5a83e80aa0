#include "NpmPackage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FileBytes.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "TestSupport.h"
#include "codesign/Digest.h"

namespace testsupport {

const Package nodeNotifier = {"node-notifier@12.1.0", "node-notifier-12.1.0.tgz",
                              "99becfc708cf95d5c54aa34cd82433b2faacb3917d55919a18e3ac2487c51dd7"};
const Package bun = {"@oven/bun-darwin-aarch64@1.1.38", "oven-bun-darwin-aarch64-1.1.38.tgz",
                     "d1b443b0fd2669dd8dbf2ee713eedcf848d39c5e9c0014269ad2cb9091050f82"};

const Package bunCurrent = {"@oven/bun-darwin-aarch64@1.4.4", "oven-bun-darwin-aarch64-1.4.4.tgz",
                            "be5f17d636d699b2eaa2c1a8ac802c87f0815ccb5fe26cbe63d2395354ae5d0d"};
const Package swcArm64 = {"@swc/core-darwin-arm64@1.16.18", "swc-core-darwin-arm64-1.16.18.tgz",
                          "8ae723f463a0d57bd3c098ed99f9736ed97103ea2501bde71fffd55b57d5be56"};
const Package swcX64 = {"@swc/core-darwin-x64@1.16.18", "swc-core-darwin-x64-1.16.18.tgz",
                        "10d30b9deee2a25fcee07bf02a668a5b7098f80d0462ca26aa8cb652a0440cf2"};
const Package ngrokX64 = {"@expo/ngrok-bin-darwin-x64@2.3.41", "expo-ngrok-bin-darwin-x64-2.3.41.tgz",
                          "6860f406fff85ed9241164a5e0c1715d5442121f6dec12ba97ee02747c269765"};
const Package ngrokArm64 = {"@expo/ngrok-bin-darwin-arm64@2.3.41", "expo-ngrok-bin-darwin-arm64-2.3.41.tgz",
                            "02688b356b1ee0510fd7e4999ffd83441e322f503724a2266f220258f0326323"};
const Package fsevents = {"fsevents@2.3.3", "fsevents-2.3.3.tgz",
                          "c77e7a5d5ff31dd7acea7c44d4a0455e0528cdacbd24a8cb6c82b66d239b587e"};

bool npmRequired() {
    const char* npm = std::getenv("VANTREL_REQUIRE_NPM");
    const char* ci = std::getenv("CI");
    return (npm && std::string(npm) == "1") || (ci && *ci);
}

std::string withoutSlack(std::string file) {
    namespace s = macho::structure;
    const auto image = s::Image::parse(s::Bytes(file));
    if (!image) {
        return file;   // no Mach-O file: no room to zero
    }
    for (const auto& slice : image->slices) {
        const auto* command = slice.command(macho::loadCommand::codeSignature);
        const std::uint32_t at = command->bytes.u32le(macho::linkeditData::dataOffsetOffset);
        const std::uint32_t room = command->bytes.u32le(macho::linkeditData::dataSizeOffset);
        const std::uint32_t used = slice.bytes.u32be(at + macho::signature::lengthOffset);
        std::fill_n(file.begin() + std::ptrdiff_t(slice.offset + at + used), room - used, '\0');
    }
    return file;
}

namespace {

std::string fileSha256(const std::string& path) {
    const auto file = FileBytes::Mapping::open(path);
    return file ? signing::digest::hex(signing::digest::of(2, file->bytes())) : "";
}

} // namespace

// Tests in several processes fetch the same package at once (ctest -j):
// each fetches and unpacks into a folder of its own, then renames the
// result into place, so that no one ever reads a half-made cache entry.
std::string fetchPackage(const std::string& cache, const Package& package, std::string& why) {
    const std::string tarball = cache + "/" + package.tarball;
    const std::string unpacked = tarball + ".d";
    const std::string mine = cache + "/.fetch." + std::to_string(getpid());
    makeDirs(cache);
    if (!readFile(unpacked + "/.done").empty()) {
        return unpacked + "/package";
    }
    runProcess("/bin/rm", {"-rf", mine});
    makeDirs(mine + "/unpacked");
    const auto fail = [&](const std::string& text) {
        why = text;
        runProcess("/bin/rm", {"-rf", mine});
        return std::string();
    };
    std::string source = tarball;
    if (fileSha256(tarball) != package.sha256) {
        ProcessOptions options;
        options.timeoutSeconds = 180;
        const ProcessResult r = runProcess(
            "/usr/bin/env", {"npm", "pack", "--silent", package.nameAtVersion, "--pack-destination", mine},
            options);
        if (r.status != 0) {
            return fail(std::string("npm pack ") + package.nameAtVersion + " failed: " + r.err);
        }
        source = mine + "/" + package.tarball;
        const std::string got = fileSha256(source);
        if (got != package.sha256) {
            const std::string text =
                std::string(package.tarball) + " has SHA-256 " + got + ", not " + package.sha256;
            npmRequired() ? void(ADD_FAILURE() << text) : void();
            return fail(text);
        }
    }
    const ProcessResult r = runProcess("/bin/tar", {"-xzf", source, "-C", mine + "/unpacked"});
    if (r.status != 0) {
        return fail("tar failed: " + r.err);
    }
    writeFile(mine + "/unpacked/.done", "1");
    if (source != tarball) {
        std::rename(source.c_str(), tarball.c_str());
    }
    // Another process may have put its copy in place first: then keep that.
    std::rename((mine + "/unpacked").c_str(), unpacked.c_str());
    runProcess("/bin/rm", {"-rf", mine});
    if (readFile(unpacked + "/.done").empty()) {
        why = "cannot put the unpacked package in " + unpacked;
        return "";
    }
    return unpacked + "/package";
}

} // namespace testsupport
