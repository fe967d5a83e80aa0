// The products of the macOS cross build (cmake --workflow --preset macos)
// that tests run the tools and the checks on.  A test that needs them
// starts with
//
//     if (!testsupport::requireMacosBuild()) return;
//
// which, when the launcher or the test runtime's libjli.dylib is not there,
// skips the test, or fails it when CI asks for the build
// (VANTREL_REQUIRE_MACOS=1, as .ci/run sets it): a build that moved or was
// never made cannot pass as skipped.
#ifndef MACOSBUILD_H
#define MACOSBUILD_H

#include <string>

namespace testsupport {

// The build folder of the macos preset (VANTREL_MACOS_BUILD).
extern const std::string macosBuild;

// Whether the products are in `folder`; when not, a skip or a failure of
// the running test has been recorded, naming the first missing file.
bool requireMacosBuild(const std::string& folder = macosBuild);

} // namespace testsupport

#endif
