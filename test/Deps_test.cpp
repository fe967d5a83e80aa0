// What the documented ways in install on a machine that has none of the
// packages: a dpkg-query ahead of the system's on PATH finds nothing
// installed, and an apt-get there prints what it is asked and refuses the
// install, which ends the script before it builds anything.  What a way's
// build needs is what this build found (its CMake cache): each file must
// be of a package the way installs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

const std::string source = VANTREL_SOURCE_DIR;

void writeScript(const std::string& path, const std::string& text) {
    testsupport::writeFile(path, "#!/bin/sh\n" + text);
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
}

// The quick start's line that installs, as the README shows it.
std::string quickStartInstall() {
    const std::string readme = testsupport::readFile(source + "/README.md");
    const std::string::size_type start = readme.find("## Quick start");
    const std::string::size_type at = readme.find("\n    scripts/deps", start);
    if (start == std::string::npos || at == std::string::npos) {
        return "echo no install line in the quick start; exit 2";
    }
    return readme.substr(at + 5, readme.find('\n', at + 1) - at - 5);
}

// The value of `name` in this build's CMake cache; empty when it has none.
std::string cached(const std::string& name) {
    for (const std::string& line : testsupport::lines(testsupport::readFile(VANTREL_CMAKE_CACHE))) {
        const std::string::size_type colon = line.find(':');
        const std::string::size_type equals = line.find('=');
        if (colon < equals && equals != std::string::npos && line.substr(0, colon) == name) {
            return line.substr(equals + 1);
        }
    }
    return "";
}

// The Debian packages that hold `path` ("libssl-dev", without the
// architecture), as the system's dpkg-query says.
std::set<std::string> owners(const std::string& path) {
    const ProcessResult r = testsupport::runProcess("/usr/bin/dpkg-query", {"-S", path});
    std::set<std::string> out;
    for (const std::string& line : testsupport::lines(r.out)) {
        const std::string::size_type end = line.find(": ");
        std::istringstream names(line.substr(0, end));
        for (std::string name; std::getline(names >> std::ws, name, ',');) {
            out.insert(name.substr(0, name.find(':')));
        }
    }
    return out;
}

TEST(Deps, EachWayInInstallsWhatItsBuildNeeds) {
    // What the build found, as a cache entry and the file below it that is
    // used; the compilers are left out, as they come through packages such
    // as g++ that hold none of their files.
    const struct {
        const char* entry;
        const char* file;
        bool testsOnly;
    } needs[] = {
        {"CMAKE_COMMAND", "", false},
        {"CMAKE_MAKE_PROGRAM", "", false},
        {"PLIST_INCLUDE_DIR", "/plist/plist.h", false},
        {"PLIST_LIBRARY", "", false},
        {"OPENSSL_INCLUDE_DIR", "/openssl/ssl.h", false},
        {"OPENSSL_SSL_LIBRARY", "", false},
        {"OPENSSL_CRYPTO_LIBRARY", "", false},
        {"RE2_INCLUDE_DIR", "/re2/re2.h", false},
        {"RE2_LIBRARY", "", false},
        {"ZLIB_INCLUDE_DIR", "/zlib.h", false},
        {"ZLIB_LIBRARY_RELEASE", "", false},
        {"NLOHMANN_JSON_INCLUDE_DIR", "/nlohmann/json.hpp", false},
        {"CURL_INCLUDE_DIR", "/curl/curl.h", false},
        {"CURL_LIBRARY_RELEASE", "", false},
        // The JDK whose libjli.so the demos and the tests run the launcher on.
        {"VANTREL_JDK17", "/bin/javac", false},
        {"GTest_DIR", "", true},
        {"benchmark_DIR", "", true},
    };
    const struct {
        const char* name;
        std::vector<std::string> command;   // run by bash in the source folder
        bool buildsTests;
    } ways[] = {
        {"the README's quick start", {"-c", quickStartInstall()}, false},
        {"demo/run", {"demo/run"}, false},
        {"demo/trial", {"demo/trial"}, false},
        {"test/run", {"test/run"}, true},
    };
    TempDir dir("deps");
    writeScript(dir / "bin/dpkg-query", "exit 1\n");
    writeScript(dir / "bin/apt-get", "echo \"apt-get $*\"\n[ \"$1\" != install ]\n");
    writeScript(dir / "bin/sudo", "exec \"$@\"\n");
    ProcessOptions options;
    options.cwd = source;
    options.set["PATH"] = dir / "bin" + ":" + std::getenv("PATH");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const ProcessResult r = testsupport::runProcess("/bin/bash", way.command, options);
        const std::string first = r.out.substr(0, r.out.find('\n'));
        const std::string packages = first.substr(std::min(first.size(), sizeof "Installing:"));
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ("Installing: " + packages + "\napt-get update -q\napt-get install -y -q " +
                      packages + "\n",
                  r.out);
        std::istringstream words(packages);
        const std::set<std::string> installed{std::istream_iterator<std::string>(words), {}};
        std::vector<std::string> missing;
        for (const auto& need : needs) {
            if (need.testsOnly && !way.buildsTests) {
                continue;
            }
            // An entry this build has not (benchmark_DIR where the
            // benchmarks are not built) is no need of it.
            const std::string place = cached(need.entry);
            if (place.empty()) {
                continue;
            }
            const std::string path = place + need.file;
            const std::set<std::string> of = owners(path);
            bool found = false;
            for (const std::string& package : of) {
                found = found || installed.count(package) != 0;
            }
            if (!found) {
                std::string names;
                for (const std::string& package : of) {
                    names += (names.empty() ? "" : " or ") + package;
                }
                missing.push_back(std::string(need.entry) + ": " + path + " (" +
                                  (names.empty() ? "no package's" : names) + ")");
            }
        }
        EXPECT_EQ(std::vector<std::string>(), missing);
    }
}

} // namespace
