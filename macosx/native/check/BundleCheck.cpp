/*
 * Runs the start-up sequence of a bundle's launcher inside this process and gathers what it
 * decided into a BundleFacts. findLauncher picks the executable; checkBundle then points SysInfo
 * at a made-up command line and has app::launch call createJvm, while log appenders overhear the
 * configuration file search and the last error. The results come back through variables at file
 * scope, which collect and are not emptied of their log events, so checkBundle is for one call per
 * process. CfgCheck then examines the chosen configuration file, and exitStatus turns the facts
 * into the tool's status.
 */
#include "BundleCheck.h"

#include <dirent.h>

#include <memory>
#include <new>

#include "BundleStartup.h"
#include "CheckedExecutable.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "SysInfo.h"
#include "VtError.h"
#include "app.h"

namespace {

// What the start-up sequence logs about the configuration file.
class CfgFileEvents : public LogAppender {
public:
    void append(const LogEvent& event) override {
        const std::string& text = event.message;
        static const std::string checkPrefix = "Check [";
        static const std::string checkSuffix = "] file exit";
        static const std::string chosenPrefix = "Launcher config file path: \"";
        // The prefix ends in "[" and the suffix starts with "]", so the two cannot overlap and the
        // length below cannot wrap. "Check [/a/x.cfg] file exit" has 7 characters before the path
        // and 11 after it, which leaves "/a/x.cfg". The texts must match the launcher's log
        // messages exactly.
        if (tstrings::startsWith(text, checkPrefix) && tstrings::endsWith(text, checkSuffix)) {
            candidates.push_back(text.substr(
                checkPrefix.size(), text.size() - checkPrefix.size() - checkSuffix.size()));
        } else if (tstrings::startsWith(text, chosenPrefix) && tstrings::endsWith(text, "\"")) {
            chosen = text.substr(chosenPrefix.size(), text.size() - chosenPrefix.size() - 1);
        }
    }

    tstring_array candidates;
    std::optional<std::string> chosen;
};

// Uses each log event only as a moment to look at app::lastErrorMsg(); the event itself is
// ignored. An empty message does not overwrite an earlier one, so `line` ends as the last error
// text seen, or unset if there was none.
class LastErrorLine : public LogAppender {
public:
    void append(const LogEvent&) override {
        if (!app::lastErrorMsg().empty()) {
            line = app::lastErrorMsg();
        }
    }

    std::optional<std::string> line;
};

// The run frame takes a plain function, so the run's state is the file's.
CfgFileEvents cfgFileEvents;
// Owned here because the logger is given a raw pointer: the object must live as long as it is
// installed.
std::unique_ptr<TeeLogAppender> withCfgFileEvents;
NopLogAppender quiet;
// Stays null when the start-up fails before or inside BundleStartup::createJvm; checkBundle takes
// that as "no JVM facts".
std::unique_ptr<Jvm> jvm;

void createJvm() {
    // Beside whatever the run frame chose, so a debug trace stays as it is.
    withCfgFileEvents.reset(
        new TeeLogAppender(Logger::defaultLogger().getAppender(), &cfgFileEvents));
    // Installed before the call below, or the messages about the configuration file would go by
    // unrecorded.
    Logger::defaultLogger().setAppender(withCfgFileEvents.get());
    jvm = BundleStartup::createJvm(VT_SOURCE_POS);
}

CfgFile::Macros launcherMacros(const std::string& modulePath,
                               const BundleStartup::Layout& layout) {
    CfgFile::Macros macros;
    macros["$APPDIR"] = layout.appDir;
    macros["$BINDIR"] = FileUtils::dirname(modulePath);
    macros["$ROOTDIR"] = layout.rootDir;
    return macros;
}

// Expects the expanded model, so that a runtime path written with a macro comes out as a real
// directory.
std::string runtimeDirOf(const CfgFile& cfg, const BundleStartup::Layout& layout) {
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    const auto runtime = app.find(PropertyName::runtime);
    return runtime == app.end() ? layout.defaultRuntimeDir : CfgFile::asString(*runtime);
}

tstring_array visibleEntries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        VT_THROW(tstrings::any() << "opendir(" << dir << ") failed. Error: "
                                 << lastCRTError());
    }
    tstring_array names;
    while (const dirent* entry = readdir(d)) {
        // Skips "." and ".." along with hidden files such as .DS_Store, which would spoil the
        // single-file test in findLauncher.
        if (entry->d_name[0] != '.') {
            names.push_back(entry->d_name);
        }
    }
    closedir(d);
    return names;
}

} // namespace

// Tries the bundle's own name first: "/x/Demo.app/" gives "Demo" and so
// "/x/Demo.app/Contents/MacOS/Demo". Throws when neither this nor the fallback finds a launcher,
// or when the directory cannot be opened.
std::string findLauncher(const std::string& bundle) {
    const std::string dir = FileUtils::combinePath(bundle, "Contents/MacOS");
    std::string name = FileUtils::basename(FileUtils::removeTrailingSlash(bundle));
    if (tstrings::endsWith(name, ".app")) {
        name.resize(name.size() - 4);
    }
    if (!name.empty() && FileUtils::isFileExists(FileUtils::combinePath(dir, name))) {
        return FileUtils::combinePath(dir, name);
    }
    // A renamed bundle no longer matches its launcher's name. One visible entry is then
    // unambiguous; none or several is an error rather than a guess.
    const tstring_array entries = visibleEntries(dir);
    if (entries.size() != 1) {
        VT_THROW(tstrings::any() << "No launcher in \"" << dir << "\": neither \"" << name
                                 << "\" nor a single file");
    }
    return FileUtils::combinePath(dir, entries.front());
}

BundleFacts checkBundle(const std::string& executable, const tstring_array& args) {
    CheckedExecutable::setPath(executable);
    std::vector<std::string> argStore = {executable};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argStore's strings, so argStore must not change from here on.
    for (std::string& arg : argStore) {
        argv.push_back(&arg[0]);
    }
    // By C convention a null pointer ends argv and is not counted: two arguments give argc 3 and
    // four pointers.
    argv.push_back(nullptr);
    SysInfo::argc = static_cast<int>(argStore.size());
    SysInfo::argv = argv.data();

    LastErrorLine lastError;
    const int status = app::launch(std::nothrow, createJvm, &lastError);
    // The launcher says nothing more after the start-up; neither do the
    // checks below.
    Logger::defaultLogger().setAppender(&quiet);

    BundleFacts facts;
    if (status != 0) {
        // Set even when no message was caught, because exitStatus goes by the presence of an error
        // and not by its text.
        facts.error = lastError.line ? *lastError.line : std::string();
    }
    facts.cfgFile = cfgFileEvents.chosen;
    for (const std::string& path : cfgFileEvents.candidates) {
        // The log gives no result for each candidate, so "found" is worked out by comparing with
        // the chosen path; with none chosen, all are absent.
        facts.cfgCandidates.push_back(CfgCandidate{path, path == cfgFileEvents.chosen});
    }
    if (jvm) {
        facts.runtimeLibrary = jvm->getPath();
        facts.jvmArgs = jvm->getArgs();
        for (std::size_t i = 0; i < jvm->getEnvVarNames().size(); ++i) {
            facts.environment.emplace_back(jvm->getEnvVarNames()[i],
                                           jvm->getEnvVarValues()[i]);
        }
    }

    std::string modulePath;
    try {
        modulePath = SysInfo::getProcessModulePath();
    } catch (const VtErrorBase&) {
        // The run failed on the same call and said why.
    }
    if (!modulePath.empty()) {
        const BundleStartup::Layout layout = BundleStartup::layout(modulePath);
        facts.rootDir = layout.rootDir;
        facts.appDir = layout.appDir;
        if (facts.cfgFile) {
            CfgCheck::Result cfg =
                CfgCheck::check(*facts.cfgFile, launcherMacros(modulePath, layout));
            facts.warnings = cfg.warnings;
            // Without an expanded model the runtime directory is left unset, as its macros could
            // not be resolved.
            if (cfg.expanded) {
                facts.runtimeDir = runtimeDirOf(*cfg.expanded, layout);
            }
        }
    }

    jvm.reset();
    // Both refer to this function's local vectors, which are gone after the return.
    SysInfo::argc = 0;
    SysInfo::argv = nullptr;
    return facts;
}

// An error outranks warnings: a failed run with three warnings gives 1, not 2.
int exitStatus(const BundleFacts& facts) {
    if (facts.error) {
        return 1;
    }
    return facts.warnings.empty() ? 0 : 2;
}
