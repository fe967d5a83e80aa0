#include "LauncherBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "FileUtils.h"
#include "tstrings.h"

namespace testsupport {

const char* const firstJliLocation = "Contents/Home/lib/libjli.dylib";
const char* const secondJliLocation = "Contents/Home/lib/jli/libjli.dylib";
const char* const infoPlistOfX =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>X</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.x</string>\n"
    "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.0</string>\n"
    "</dict>\n</plist>\n";

LauncherBundle::LauncherBundle(const std::string& parent)
    : dir("bundle"),
      root((parent.empty() ? dir.path() : dir / parent) + "/X.app"),
      appDir(root + "/Contents/app"),
      exe(root + "/Contents/MacOS/X"),
      record(dir / "record.txt") {
    writeFile(exe, readFile(APPLAUNCHER_PATH));
    if (chmod(exe.c_str(), 0755) != 0) {
        throw std::runtime_error("chmod(" + exe + ") failed");
    }
    makeDirs(appDir);
    writeInfoPlist(infoPlistOfX);
}

std::string LauncherBundle::sub(const std::string& text) const {
    std::string result = tstrings::replace(text, "@APP", appDir);
    result = tstrings::replace(result, "@EXE", exe);
    result = tstrings::replace(result, "@ROOT", root);
    return tstrings::replace(result, "@DIR", dir.path());
}

std::vector<std::string> LauncherBundle::sub(const std::vector<std::string>& texts) const {
    std::vector<std::string> result;
    for (const std::string& text : texts) {
        result.push_back(sub(text));
    }
    return result;
}

void LauncherBundle::writeCfg(const std::string& content) const {
    writeFile(appDir + "/X.cfg", sub(content));
}

void LauncherBundle::writePackage(const std::string& content) const {
    writeFile(appDir + "/.package", sub(content));
}

void LauncherBundle::writeInfoPlist(const std::string& content) const {
    writeFile(root + "/Contents/Info.plist", sub(content));
}

void LauncherBundle::linkRuntime(const std::string& lib, const std::string& runtimeDir,
                                 const std::string& location) const {
    symlinkTo(lib, sub(runtimeDir) + "/" + location);
}

ProcessResult LauncherBundle::run(const std::vector<std::string>& args,
                                  const EnvChanges& changes, const std::string& program,
                                  const std::string& cwd) const {
    EnvChanges env = {{"JLI_RECORD_FILE", record},
                      {"JLI_REPORT_ENV", std::string("DYLD_LIBRARY_PATH")},
                      {"JLI_RESULT", std::nullopt},
                      {"JLI_REENTER", std::nullopt},
                      {"JLI_REENTER_DELETE", std::nullopt},
                      {"HOME", dir / "home"},
                      {"VANTREL_DEBUG", std::nullopt},
                      {"DYLD_LIBRARY_PATH", std::nullopt}};
    for (const auto& change : changes) {
        env[change.first] = change.second ? std::optional<std::string>(sub(*change.second))
                                          : std::nullopt;
    }
    ProcessOptions options;
    options.cwd = sub(cwd);
    options.timeoutSeconds = 60;
    for (const auto& var : env) {
        if (var.second) {
            options.set[var.first] = *var.second;
        } else {
            options.unset.push_back(var.first);
        }
    }
    return runProcess(sub(program), sub(args), options);
}

std::optional<ProcessResult> LauncherBundle::runUnprivileged(
    const std::vector<std::string>& args, const EnvChanges& changes,
    const std::string& program) const {
    if (geteuid() != 0) {
        return run(args, changes, program);
    }
    const std::string setpriv = findOnPath("setpriv");
    if (setpriv.empty()) {
        return std::nullopt;
    }
    // Nobody has to get through every folder above the bundle.
    for (std::string parent = FileUtils::dirname(dir.path()); !parent.empty();
         parent = FileUtils::dirname(parent)) {
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            return std::nullopt;
        }
    }
    if (chmod(dir.path().c_str(), 0755) != 0) {
        throw std::runtime_error("chmod(" + dir.path() + ") failed");
    }
    std::vector<std::string> command = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        program};
    command.insert(command.end(), args.begin(), args.end());
    return run(command, changes, setpriv);
}

std::vector<JliCall> LauncherBundle::calls() const {
    if (access(record.c_str(), F_OK) != 0) {
        return std::vector<JliCall>();
    }
    return readJliRecord(record);
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    tstring_array dirs;
    tstrings::split(dirs, path ? path : "", ":", tstrings::KeepEmpty);
    for (const std::string& dir : dirs) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            char* real = realpath(candidate.c_str(), nullptr);
            const std::string result = real ? real : "";
            std::free(real);
            return result;
        }
    }
    return std::string();
}

EnvChanges jvmEnvironment() {
    EnvChanges env = {{"LC_ALL", std::string("C.UTF-8")},
                      {"JAVA_TOOL_OPTIONS", std::nullopt},
                      {"_JAVA_OPTIONS", std::nullopt},
                      {"JDK_JAVA_OPTIONS", std::nullopt}};
#ifdef VANTREL_SANITIZED_BUILD
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0:handle_segv=0";
#endif
    return env;
}

std::string jdkHome() {
    const std::string javac = findOnPath("javac");
    const std::string::size_type bin = javac.rfind("/bin/javac");
    return bin == std::string::npos ? std::string() : javac.substr(0, bin);
}

} // namespace testsupport
