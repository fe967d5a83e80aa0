// What the end-to-end tests of applauncher-bundle (Bundle_*_e2e_test.cpp)
// share: the tool run as a process, snapshots of folders, the sources of a
// bundle in a fresh folder, the run without root's rights, the Info.plist
// the tool writes.
#ifndef BUNDLETOOL_H
#define BUNDLETOOL_H

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BinaryPlist.h"
#include "FileUtils.h"
#include "Json.h"
#include "MacosBuild.h"
#include "LauncherBundle.h"
#include "MachOWriter.h"
#include "Plist.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "tstrings.h"

namespace bundletool {

using testsupport::Json;
using testsupport::LauncherBundle;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::makeDirs;

using testsupport::readFile;
using testsupport::symlinkTo;
using testsupport::writeFile;

typedef std::vector<std::string> Strings;

inline ProcessResult runTool(const Strings& args, const ProcessOptions& options = ProcessOptions()) {
    return testsupport::runProcess(APPLAUNCHER_BUNDLE_PATH, args, options);
}

inline void chmodOrThrow(const std::string& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("chmod(" + path + ") failed");
    }
}

// The sanitizer options of this process with `more` on top.
inline std::string asanOptions(const std::string& more) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan ? asan : "") + ":" + more;
}

// Each entry below `root` by its relative path: its kind, permission bits
// and content (a link's text).
typedef std::map<std::string, std::string> Snapshot;

inline void snap(const std::string& root, const std::string& rel, Snapshot& out) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("lstat(" + path + ") failed");
    }
    const std::string mode = tstrings::unsafe_format(" %04o ", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        out[rel] = "link" + mode + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        out[rel] = "file" + mode + readFile(path);
    } else if (S_ISDIR(st.st_mode)) {
        out[rel] = "dir" + mode;
        DIR* d = opendir(path.c_str());
        if (!d) {
            throw std::runtime_error("opendir(" + path + ") failed");
        }
        Strings names;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
        for (const std::string& name : names) {
            snap(root, rel.empty() ? name : rel + "/" + name, out);
        }
    } else {
        out[rel] = "other" + mode;
    }
}

inline Snapshot snapshot(const std::string& root) {
    Snapshot out;
    snap(root, "", out);
    return out;
}

inline Strings entriesOf(const std::string& dir) {
    Strings names;
    for (const auto& entry : snapshot(dir)) {
        if (!entry.first.empty() && entry.first.find('/') == std::string::npos) {
            names.push_back(entry.first);
        }
    }
    return names;
}

// A runtime home whose launcher library is the recording runtime.
inline void recordingHome(const std::string& home) {
    symlinkTo(JLI_RECORDER_PATH, home + "/lib/libjli.dylib");
}

// The Info.plist the tool writes for the bundle X (no icon, version 1.0
// unless given).
inline Plist::Value expectedInfo(const std::string& identifier, const std::string& version,
                          const std::string& minimum, bool icon) {
    Plist::Value info = Plist::Value::dict();
    info.set("CFBundleDevelopmentRegion", Plist::Value::string("en"));
    info.set("CFBundleExecutable", Plist::Value::string("X"));
    info.set("CFBundleIdentifier", Plist::Value::string(identifier));
    info.set("CFBundleInfoDictionaryVersion", Plist::Value::string("6.0"));
    info.set("CFBundleName", Plist::Value::string("X"));
    info.set("CFBundlePackageType", Plist::Value::string("APPL"));
    info.set("CFBundleShortVersionString", Plist::Value::string(version));
    info.set("CFBundleVersion", Plist::Value::string(version));
    if (icon) {
        info.set("CFBundleIconFile", Plist::Value::string("icon.icns"));
    }
    info.set("LSMinimumSystemVersion", Plist::Value::string(minimum));
    info.set("NSHighResolutionCapable", Plist::Value::booleanValue(true));
    return info;
}

// The keys of a dictionary, each with its value, in key order.
inline std::map<std::string, Plist::Value> entriesByKey(const Plist::Value& dict) {
    return std::map<std::string, Plist::Value>(dict.entries.begin(), dict.entries.end());
}

inline const std::string icns = std::string("icns\0\0\0\x08", 8);

// A JAR that starts, as the check tool reads it.
inline const std::string aJar = testsupport::jarOf("app.Main", {"app.Main"});

// A fresh folder with an application in in/, a recording runtime home in
// rt/ and an empty destination out/.
struct Sources {
    TempDir dir{"bundle"};
    const std::string input = dir / "in";
    const std::string runtime = dir / "rt";
    const std::string dest = dir / "out";

    Sources() {
        writeFile(input + "/main.jar", aJar);
        recordingHome(runtime);
        makeDirs(dest);
    }

    // The jar form with the folders above; an option of `more` that is
    // there already takes the place of its value, and the options of
    // `drop` are left out.  "@DIR" in `more` is the temporary folder.
    Strings args(const Strings& more = Strings(), const Strings& drop = Strings()) const {
        Strings base = {"--name", "X", "--identifier", "com.example.x", "--main-jar",
                        "main.jar", "--input", input, "--runtime", runtime, "--dest", dest};
        for (const std::string& option : drop) {
            const Strings::iterator it = std::find(base.begin(), base.end(), option);
            base.erase(it, it + 2);
        }
        const Strings::size_type given = base.size();
        for (Strings::size_type i = 0; i < more.size(); ++i) {
            const std::string arg = tstrings::replace(more[i], "@DIR", dir.path());
            const Strings::iterator it = std::find(base.begin(), base.begin() + given, arg);
            const bool hasValue = i + 1 < more.size() && !tstrings::startsWith(more[i + 1], "--");
            if (it != base.begin() + given && hasValue) {
                *(it + 1) = tstrings::replace(more[++i], "@DIR", dir.path());
            } else {
                base.push_back(arg);
            }
        }
        return base;
    }
};

// Options that preload the fault injector (test/bundle_faults.c) with the
// variable `name` set to `value`.
inline ProcessOptions withFault(const std::string& name, const std::string& value = "1") {
    ProcessOptions options;
    options.set["LD_PRELOAD"] = BUNDLE_FAULTS_PATH;
    options.set[name] = value;
    // The preloaded library comes before the sanitizer's runtime.
    options.set["ASAN_OPTIONS"] = asanOptions("verify_asan_link_order=0");
    return options;
}

inline void existingBundle(const std::string& root) {
    writeFile(root + "/Contents/Info.plist", "old");
    writeFile(root + "/Contents/app/X.cfg", "[Application]\napp.mainjar=$APPDIR/old.jar\n");
    writeFile(root + "/Contents/app/old.jar", "old");
    symlinkTo("old.jar", root + "/Contents/app/current.jar");
}

// True when other users can get through every folder above `path`.
inline bool reachableByOthers(const std::string& path) {
    for (std::string parent = path.substr(0, path.rfind('/')); !parent.empty();
         parent = parent.substr(0, parent.rfind('/'))) {
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            return false;
        }
    }
    return true;
}

inline void copyExecutable(const std::string& from, const std::string& to) {
    writeFile(to, readFile(from));
    chmodOrThrow(to, 0755);
}

// The tool run by a user without root's rights, since root writes into
// any folder.  As root it runs as nobody (setpriv), from copies of the
// tool, its launcher and the recording runtime in the sources' temporary
// folder: the build folder may be out of nobody's reach (CI clones into a
// folder of mode 0700).  Set up before the sources' snapshot is taken.
class WithoutRoot {
public:
    explicit WithoutRoot(const Sources& s) {
        if (geteuid() != 0) {
            return;
        }
        setpriv = testsupport::findOnPath("setpriv");
        if (setpriv.empty()) {
            throw std::runtime_error("setpriv is needed to run the tool as nobody");
        }
        if (!reachableByOthers(s.dir.path())) {
            throw std::runtime_error("nobody cannot reach " + s.dir.path() +
                                     ": give TMPDIR a folder open to others");
        }
        chmodOrThrow(s.dir.path(), 0755);
        tool = s.dir / "tools/applauncher-bundle";
        copyExecutable(APPLAUNCHER_BUNDLE_PATH, tool);
        copyExecutable(APPLAUNCHER_PATH, s.dir / "tools/applauncher");
        const std::string library = s.runtime + "/lib/libjli.dylib";
        if (unlink(library.c_str()) != 0) {
            throw std::runtime_error("unlink(" + library + ") failed");
        }
        copyExecutable(JLI_RECORDER_PATH, library);
    }

    ProcessResult run(const Strings& args) const {
        if (tool.empty()) {
            return runTool(args);
        }
        Strings command = {"--reuid=65534", "--regid=65534", "--clear-groups", tool};
        command.insert(command.end(), args.begin(), args.end());
        return testsupport::runProcess(setpriv, command);
    }

private:
    std::string setpriv;
    std::string tool;   // empty: this process is not root, the tool runs as it
};

inline Plist::Value strings(const Strings& values) {
    Plist::Value array = Plist::Value::array();
    for (const std::string& value : values) {
        array.items.push_back(Plist::Value::string(value));
    }
    return array;
}

inline Plist::Value dict(std::vector<std::pair<std::string, Plist::Value>> entries) {
    return Plist::Value::dict(std::move(entries));
}

} // namespace bundletool

#endif
