// An application bundle on the real disk around a copy of the built
// launcher, for the tests that start it as a process: X.app/Contents/MacOS/X
// inside a TempDir (blank and non-ASCII bytes in its name), with the
// configuration file, package file and runtime library the test asks for.
//
// Texts given to the bundle may hold placeholders, replaced before use:
// "@DIR" the temporary directory, "@ROOT" the bundle root, "@APP" its
// Contents/app, "@EXE" the launcher's path in it.
#ifndef LAUNCHERBUNDLE_H
#define LAUNCHERBUNDLE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "JliRecord.h"
#include "TestSupport.h"

namespace testsupport {

// A value sets the variable for the run, nullopt removes it.
typedef std::map<std::string, std::optional<std::string>> EnvChanges;

extern const char* const firstJliLocation;    // Contents/Home/lib/libjli.dylib
extern const char* const secondJliLocation;   // Contents/Home/lib/jli/libjli.dylib
// What every bundle starts with as Contents/Info.plist: X as the
// executable, an identifier, "APPL", macOS 11.0 at least.
extern const char* const infoPlistOfX;

class LauncherBundle {
public:
    // The bundle goes to `parent` (a path under the temporary directory,
    // empty for the directory itself), named X.app.
    explicit LauncherBundle(const std::string& parent = std::string());

    const TempDir dir;
    const std::string root;
    const std::string appDir;
    const std::string exe;
    const std::string record;   // where the recording runtime writes its calls

    std::string sub(const std::string& text) const;
    std::vector<std::string> sub(const std::vector<std::string>& texts) const;

    void writeCfg(const std::string& content) const;      // Contents/app/X.cfg
    void writePackage(const std::string& content) const;  // Contents/app/.package
    void writeInfoPlist(const std::string& content) const;  // Contents/Info.plist
    // Links `runtimeDir`/`location` to the library `lib`.
    void linkRuntime(const std::string& lib,
                     const std::string& runtimeDir = "@ROOT/Contents/runtime",
                     const std::string& location = firstJliLocation) const;

    // Starts `program` (the launcher by default) in an environment with the
    // recording runtime's variables set, HOME at @DIR/home, and neither the
    // debug switch nor the library search path set; `changes` come on top.
    ProcessResult run(const std::vector<std::string>& args,
                      const EnvChanges& changes = EnvChanges(),
                      const std::string& program = "@EXE",
                      const std::string& cwd = std::string()) const;

    // Starts `program` as `run` does, without root's right to read every
    // file: as nobody through setpriv when the tests run as root, so the
    // program has to be in the temporary directory.  nullopt when that is
    // not possible (root, and no setpriv on PATH, or a folder above the
    // temporary directory that other users cannot enter).
    std::optional<ProcessResult> runUnprivileged(const std::vector<std::string>& args,
                                                 const EnvChanges& changes = EnvChanges(),
                                                 const std::string& program = "@EXE") const;

    // The recorded JLI_Launch calls; none when nothing was recorded.
    std::vector<JliCall> calls() const;
};

// The real path (links resolved) of the program `name` found on PATH, or
// empty.
std::string findOnPath(const std::string& name);

// What a run on a real JVM needs: a UTF-8 locale, so that the JVM takes the
// bytes of the paths and arguments for what they are, no option variables
// of the user's, and in a sanitized build no leak check (the checker's
// stop-the-world tracer faults on the JVM's protected memory at exit; the
// launcher's own leaks are checked by the runs against the recording
// runtime) and the fatal signals left to the JVM's own handlers, which
// print its crash notice.
EnvChanges jvmEnvironment();

// The installed JDK's home (javac's real path, two levels up), or empty.
std::string jdkHome();

} // namespace testsupport

#endif
