#include "codesign/BundleLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include "FileBytes.h"
#include "Plist.h"
#include "PlistBounds.h"

namespace signing::bundle {

namespace {

using Out = Outcome<Layout>;

const char contentsName[] = "Contents";
const char executableFolder[] = "MacOS/";
const char frameworkInfo[] = "Resources/Info.plist";

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `infoPlist`'s executable and identifier; `executablePrefix` is where the
// executable lies below `contents`.
Out read(const std::string& contents, const std::string& infoPlist,
         const std::string& executablePrefix) {
    Outcome<std::string> bytes = FileBytes::read(infoPlist);
    if (!bytes) {
        return Out::failure(infoPlist + ": " + bytes.problem());
    }
    // Bounded before it is parsed: the check reads bundles it did not make.
    const std::string bounds = PlistBounds::check(*bytes);
    if (!bounds.empty()) {
        return Out::failure(infoPlist + ": " + bounds);
    }
    const Outcome<Plist::Value> info = Plist::parse(*bytes);
    if (!info) {
        return Out::failure(infoPlist + ": " + info.problem());
    }
    const std::string* executable = info->findString("CFBundleExecutable");
    if (!executable || executable->empty() || executable->find('/') != std::string::npos ||
        *executable == "." || *executable == "..") {
        return Out::failure(infoPlist + ": has no CFBundleExecutable naming a file");
    }
    Layout out;
    out.contents = contents;
    out.infoPlist = infoPlist;
    out.infoBytes = std::move(*bytes);
    out.executable = executablePrefix + *executable;
    if (const std::string* identifier = info->findString("CFBundleIdentifier")) {
        out.identifier = *identifier;
    }
    return out;
}

} // namespace

Out ofContents(const std::string& contents) {
    if (baseName(contents) == contentsName) {
        return read(contents, contents + "/Info.plist", executableFolder);
    }
    if (exists(contents + "/" + frameworkInfo)) {
        return read(contents, contents + "/" + frameworkInfo, "");
    }
    return read(contents, contents + "/Info.plist", "");
}

Out ofBundle(const std::string& bundle) {
    if (isFolder(bundle + "/" + contentsName)) {
        return ofContents(bundle + "/" + contentsName);
    }
    const std::string current = bundle + "/Versions/Current";
    if (exists(bundle + "/Versions")) {
        std::string target(256, '\0');
        const ssize_t n = readlink(current.c_str(), &target[0], target.size());
        target.resize(n > 0 ? std::size_t(n) : 0);
        if (target.empty() || target.size() == 256 || target.find('/') != std::string::npos ||
            target == "." || target == ".." || !isFolder(bundle + "/Versions/" + target)) {
            return Out::failure(current + ": is no link to a version beside it");
        }
        return ofContents(bundle + "/Versions/" + target);
    }
    if (exists(bundle + "/Info.plist")) {
        return ofContents(bundle);
    }
    return Out::failure(bundle + ": is no bundle (it has neither Contents/, Versions/ nor Info.plist)");
}

} // namespace signing::bundle
