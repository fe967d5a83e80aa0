#include "BundleCheck.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include <memory>
#include <new>

#include "BundleStartup.h"
#include "FolderNames.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "SysInfo.h"
#include "VtError.h"
#include "app.h"

namespace {

class LastErrorLine : public LogAppender {
public:
    void append(const LogEvent&) override {
        if (!app::lastErrorMsg().empty()) {
            line = app::lastErrorMsg();
        }
    }

    std::optional<std::string> line;
};

// What the start-up sequence decides, as it decides it.
class StartupFacts final : public BundleStartup::Observer {
public:
    explicit StartupFacts(BundleFacts& facts) : facts(facts) {}

    void layoutFound(const BundleStartup::Layout& layout) override {
        facts.rootDir = layout.rootDir;
        facts.appDir = layout.appDir;
    }
    void cfgFileChecked(const std::string& path, bool exists) override {
        facts.cfgCandidates.push_back(CfgCandidate{path, exists});
    }
    void cfgFileChosen(const std::string& path) override {
        facts.cfgFile = path;
        cfgCheck.emplace(path, facts.rootDir.value_or(""));
    }
    CfgFile::LoadObserver* cfgLoadObserver() override {
        return cfgCheck ? &*cfgCheck : nullptr;
    }
    // The loaded model is kept only until its macros settle: the expanded
    // one is checked while the launcher holds it.
    void cfgLoaded(const CfgFile& cfg, const CfgFile::Macros& cfgMacros) override {
        loaded = cfg;
        macros = cfgMacros;
    }
    void cfgReady(const CfgFile& cfg) override {
        loaded.reset();
        if (cfgCheck) {
            cfgCheck->checkExpanded(cfg);
        }
    }
    void runtimeDirChosen(const std::string& dir) override { facts.runtimeDir = dir; }
    void startupCacheDecided(const StartupCache::Report& report) override {
        if (report.configured) {
            facts.startupCache = report;
        }
    }

    // The warnings about the configuration file, once the start-up is over.
    void checkCfgFile() {
        if (cfgCheck) {
            facts.warnings = cfgCheck->finish(loaded ? &*loaded : nullptr, macros);
        }
    }

private:
    BundleFacts& facts;
    std::optional<CfgCheck> cfgCheck;
    std::optional<CfgFile> loaded;
    CfgFile::Macros macros;
};

// The run frame takes a plain function, so the run's state is the file's.
StartupFacts* startupFacts = nullptr;
std::unique_ptr<Jvm> jvm;
NopLogAppender quiet;

// The start-up cache is looked at, never made or changed.  The launcher's
// own start-up raises its VtError here by design; app::launch(std::nothrow)
// catches it and keeps its line, which becomes the facts' error.
void createJvm() {
    jvm = BundleStartup::createJvm(VT_SOURCE_POS, startupFacts, StartupCache::Mode::Inspect);
}

Outcome<tstring_array> visibleEntries(const std::string& dir) {
    const FolderNames folder = folderNames(dir);
    if (!folder) {
        return Outcome<tstring_array>::failure(std::string(folder.failedCall) + "(" + dir +
                                               ") failed. Error: " + std::strerror(folder.error));
    }
    tstring_array names;
    for (const std::string& name : folder.names) {
        if (name[0] != '.') {
            names.push_back(name);
        }
    }
    return names;
}

std::optional<std::time_t> modified(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_mtime;
}

std::string utcText(std::time_t time) {
    std::tm tm{};
    char text[32];
    gmtime_r(&time, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// A per-user copy of the configuration wins over the bundle's own, also
// after an update brought a newer one: the user then runs the old options.
void checkUserCopy(BundleFacts& facts) {
    if (!facts.cfgFile || !facts.appDir) {
        return;
    }
    const std::string& user = *facts.cfgFile;
    const std::string own = FileUtils::combinePath(*facts.appDir, FileUtils::basename(user));
    if (own == user) {
        return;
    }
    const auto userTime = modified(user);
    const auto ownTime = modified(own);
    if (userTime && ownTime && *userTime < *ownTime) {
        facts.warnings.push_back(Warning{user, 0, "stale-user-cfg",
                                         "the user's copy from " + utcText(*userTime) +
                                             " hides the bundle's configuration from " +
                                             utcText(*ownTime)});
    }
}

// The launcher's path rules take a backslash for a folder separator, so in
// the launcher's own name, or in the bundle's (X.app of
// X.app/Contents/MacOS/X), it may break the layout the launcher works out.
void checkBackslash(const std::string& executable, std::vector<Warning>& warnings) {
    tstring_array parts;
    tstrings::split(parts, executable, "/", tstrings::KeepEmpty);
    const std::size_t bundleDepth = 4;
    for (std::size_t i = parts.size() >= bundleDepth ? parts.size() - bundleDepth : 0;
         i < parts.size(); ++i) {
        if (parts[i].find('\\') != std::string::npos) {
            warnings.push_back(Warning{executable, 0, "backslash-in-path",
                                       "\"" + parts[i] +
                                           "\" holds a backslash, which the launcher takes "
                                           "for a folder separator"});
        }
    }
}

} // namespace

Outcome<std::string> findLauncher(const std::string& bundle) {
    using Found = Outcome<std::string>;
    struct stat st;
    if (stat(bundle.c_str(), &st) != 0) return Found::failure("\"" + bundle + "\": " + lastCRTError());
    const std::string dir = FileUtils::combinePath(bundle, "Contents/MacOS");
    struct stat macos;
    if (!S_ISDIR(st.st_mode) || stat(dir.c_str(), &macos) != 0 || !S_ISDIR(macos.st_mode)) {
        return Found::failure("\"" + bundle + "\" is not an application bundle: it has no Contents/MacOS folder");
    }
    const std::string name =
        FileUtils::withoutAppSuffix(FileUtils::basename(FileUtils::removeTrailingSlash(bundle)));
    if (!name.empty() && FileUtils::isFileExists(FileUtils::combinePath(dir, name))) {
        return FileUtils::combinePath(dir, name);
    }
    const Outcome<tstring_array> entries = visibleEntries(dir);
    if (!entries) return Found::failure(entries.problem());
    if (entries->size() != 1) {
        return Found::failure("No launcher in \"" + dir + "\": neither \"" + name + "\" nor a single file");
    }
    return FileUtils::combinePath(dir, entries->front());
}

BundleFacts checkBundle(const std::string& executable, const tstring_array& args) {
    SysInfo::setProcessModulePath(executable);
    std::vector<std::string> argStore = {executable};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStore) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    SysInfo::argc = static_cast<int>(argStore.size());
    SysInfo::argv = argv.data();

    BundleFacts facts;
    StartupFacts observer(facts);
    startupFacts = &observer;
    LastErrorLine lastError;
    const int status = app::launch(std::nothrow, createJvm, &lastError);
    // The launcher says nothing more after the start-up; neither do the
    // checks below.
    Logger::defaultLogger().setAppender(&quiet);
    startupFacts = nullptr;

    if (status != 0) {
        facts.error = lastError.line ? *lastError.line : std::string();
    }
    if (jvm) {
        facts.runtimeLibrary = jvm->getPath();
        facts.jvmArgs = jvm->getArgs();
        for (std::size_t i = 0; i < jvm->getEnvVarNames().size(); ++i) {
            facts.environment.emplace_back(jvm->getEnvVarNames()[i],
                                           jvm->getEnvVarValues()[i]);
        }
    }
    observer.checkCfgFile();
    checkUserCopy(facts);
    checkBackslash(executable, facts.warnings);
    if (facts.rootDir) {
        facts.macos = MacosCheck::check(*facts.rootDir, executable, facts.runtimeLibrary,
                                        facts.warnings);
        if (!facts.error && facts.macos->launchFailure) {
            facts.error = facts.macos->launchFailure;
        }
    }

    jvm.reset();
    SysInfo::argc = 0;
    SysInfo::argv = nullptr;
    return facts;
}

int exitStatus(const BundleFacts& facts) {
    if (facts.error) {
        return 1;
    }
    return facts.warnings.empty() ? 0 : 2;
}
