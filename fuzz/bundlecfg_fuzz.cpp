// Every value that the bundle maker's command line accepts comes back,
// unchanged, from the configuration file it writes (through the launcher's
// own parser) and from the Info.plist it writes (through the property-list
// reader): its name, identifier, versions, icon, display name and
// copyright; the other entries must at least read back.  The input is split at 0x01 bytes into fields; a field's first
// byte picks its option among `options` (modulo their count), the rest is
// the value.  The request always has --no-runtime and an input folder, and
// a name, identifier, runtime path and main class unless a field gives
// one (a field that gives an option twice makes a refused command line).
// A refused command line is fine; an accepted one whose files read back
// otherwise aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "BundleCfg.h"
#include "BundleOptions.h"
#include "FileUtils.h"
#include "InfoPlist.h"
#include "Plist.h"
#include "VtError.h"

namespace {

const char* const options[] = {
    "--main-jar",     "--main-class",    "--main-module",      "--class-path",
    "--module-path",  "--java-option",   "--argument",         "--splash",
    "--runtime-path", "--name",          "--identifier",       "--app-version",
    "--icon",         "--package",       "--build-version",    "--display-name",
    "--copyright",    "--category",      "--file-association", "--url-scheme",
    "--environment",
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bundlecfg_fuzz: %s\n", what.c_str());
    std::abort();
}

void expectString(const Plist::Value& info, const char* key, const std::string& value) {
    const std::string* found = info.findString(key);
    if (!found || *found != value) {
        fail(std::string(key) + " reads back as " + (found ? "\"" + *found + "\"" : "nothing") +
             ", not \"" + value + "\"");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tstring_array args = {"--no-runtime", "--input", "/in"};
    std::set<std::string> given;
    std::size_t begin = 0;
    while (begin < size) {
        std::size_t end = begin;
        while (end < size && data[end] != 0x01) {
            ++end;
        }
        if (end > begin) {
            const char* option = options[data[begin] % (sizeof options / sizeof *options)];
            args.push_back(option);
            args.emplace_back(reinterpret_cast<const char*>(data) + begin + 1, end - begin - 1);
            given.insert(option);
        }
        begin = end + 1;
    }
    const bool hasMain =
        given.count("--main-jar") || given.count("--main-class") || given.count("--main-module");
    for (const auto& fallback : {std::make_pair("--name", "X"),
                                 std::make_pair("--identifier", "com.example.x"),
                                 std::make_pair("--runtime-path", "/r")}) {
        if (!given.count(fallback.first)) {
            args.insert(args.end(), {fallback.first, fallback.second});
        }
    }
    if (!hasMain) {
        args.insert(args.end(), {"--main-class", "app.Main"});
    }

    const Outcome<BundleRequest> parsed = BundleOptions::parse(args);
    if (!parsed) {
        return 0;
    }
    const BundleRequest& request = *parsed;
    Outcome<void> verified;
    try {
        std::istringstream file(BundleCfg::text(request));
        verified = BundleCfg::verify(CfgFile::load(file, "X.cfg"), "X.cfg", request);
    } catch (const VtErrorBase& e) {
        fail(e.rawMessage());
    }
    if (!verified) {
        fail(verified.problem());
    }

    // No launcher there: the minimum system of a launcher that is no Mach-O.
    const std::string xml = InfoPlist::xml(request, "/nonexistent/launcher", std::nullopt);
    const auto info = Plist::parse(xml);
    if (!info) {
        fail("the Info.plist written does not read back (" + info.problem() + "):\n" + xml);
    }
    expectString(*info, "CFBundleExecutable", request.name);
    expectString(*info, "CFBundleIdentifier", request.identifier);
    expectString(*info, "CFBundleShortVersionString", request.version);
    expectString(*info, "CFBundleVersion", request.buildVersion);
    if (request.icon) {
        expectString(*info, "CFBundleIconFile", FileUtils::basename(*request.icon));
    }
    for (const auto& [key, value] : {std::make_pair("CFBundleDisplayName", &request.displayName),
                                     std::make_pair("NSHumanReadableCopyright", &request.copyright)}) {
        if (*value) {
            expectString(*info, key, **value);
        }
    }
    return 0;
}
