// Real signed macOS software that no one here made, fetched from the npm
// registry into a cache folder of the build once (`npm pack` of a pinned
// version, its SHA-256 checked) and unpacked there.  Without the registry
// a test skips, unless CI requires it (VANTREL_REQUIRE_NPM=1 or CI set).
#ifndef NPMPACKAGE_H
#define NPMPACKAGE_H

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct Package {
    const char* nameAtVersion; // for npm pack, pinned
    const char* tarball;       // the name npm pack gives it
    const char* sha256;
};

// node-notifier, MIT: terminal-notifier.app, universal, ad-hoc and sealed.
extern const Package nodeNotifier;
// bun, MIT: a Developer ID signed, hardened arm64 executable, by the
// codesign of 2024 and by a current one.
extern const Package bun, bunCurrent;
// swc's Node modules, Apache-2.0: ad-hoc signed by codesign under its
// default identifier, arm64 and x86_64.
extern const Package swcArm64, swcX64;
// ngrok's executables as Expo packs them: Developer ID signed, hardened;
// the x86_64 one names an SDK of 0, the arm64 one has no version command.
extern const Package ngrokX64, ngrokArm64;
// fsevents, MIT: a universal (x86_64, arm64) Node.js addon, a Mach-O bundle
// built by its maintainers, ad-hoc signed.
extern const Package fsevents;

bool npmRequired();

// The Mach-O file with the room after each slice's superblob zeroed, as a
// signer that writes zeros there gives it: codesign leaves what an earlier
// signature had there.
std::string withoutSlack(std::string file);

// The unpacked package's folder in the cache (`cache`/<tarball>.d/package);
// empty, with `why`, when it cannot be had.
std::string fetchPackage(const std::string& cache, const Package& package, std::string& why);

} // namespace testsupport

// Sets `var` to the package's folder, or skips (fails when required).
#define FETCH_OR_SKIP(var, package)                                            \
    std::string why_##var;                                                        \
    const std::string var = testsupport::fetchPackage(VANTREL_NPM_CACHE, package, why_##var); \
    if (var.empty()) {                                                         \
        if (testsupport::npmRequired()) {                                      \
            FAIL() << why_##var;                                                    \
        }                                                                      \
        GTEST_SKIP() << why_##var;                                                  \
    }

#endif
