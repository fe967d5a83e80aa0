#include "MacosBuild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace testsupport {

const std::string macosBuild = VANTREL_MACOS_BUILD;

bool requireMacosBuild(const std::string& folder) {
    for (const char* product : {"applauncher", "test/jlirec/libjli.dylib"}) {
        const std::string path = folder + "/" + product;
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            continue;
        }
        const std::string why =
            "no macOS cross build: " + path + " is missing (cmake --workflow --preset macos)";
        const char* required = std::getenv("VANTREL_REQUIRE_MACOS");
        if (required && std::string(required) == "1") {
            ADD_FAILURE() << why;
        } else {
            // GTEST_SKIP returns, from this lambda alone.
            [&why] { GTEST_SKIP() << why; }();
        }
        return false;
    }
    return true;
}

} // namespace testsupport
