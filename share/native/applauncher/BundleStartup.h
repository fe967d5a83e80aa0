// The start-up sequence up to the launch request: the bundle layout from the
// executable's own path, and the `Jvm` that the bundle's configuration asks
// for.
//
// The bundle root is three directory levels above the executable;
// "Contents/app" under it is the application directory (package file,
// configuration file, application files), "Contents/runtime" the default
// runtime.  With a package name, the per-user directory
// "$HOME/Library/Application Support/<package name>" is searched for the
// configuration file first; an unset "HOME" is reported through the default
// logger at `reportPos` and the search goes on without it: the caller passes
// its own position, so that the report names the start-up sequence that
// absorbed the failure.  Every other failure raises.  The `Jvm` is not
// launched here: the caller decides how long it lives.  An observer hears
// the layout and then what the application launcher decides.
#ifndef BUNDLESTARTUP_H
#define BUNDLESTARTUP_H

#include <memory>
#include <string>

#include "AppLauncher.h"
#include "VtError.h"

class Jvm;

namespace BundleStartup {

// A runtime directory holds a Java home in `runtimeHome`; the launcher
// library is the first of `runtimeLibraries` (paths in the runtime
// directory, inside that home) that exists.
extern const char* const runtimeHome;
extern const char* const runtimeLibraries[2];

struct Layout {
    std::string rootDir;
    std::string appDir;
    std::string defaultRuntimeDir;
};

// The bundle's directories for the executable at `modulePath`.
Layout layout(const std::string& modulePath);

class Observer : public AppLauncher::Observer {
public:
    virtual void layoutFound(const Layout& /*layout*/) {}

protected:
    ~Observer() = default;
};

std::unique_ptr<Jvm> createJvm(const SourceCodePos& reportPos,
                               Observer* observer = nullptr,
                               StartupCache::Mode cacheMode = StartupCache::Mode::Launch);

} // namespace BundleStartup

#endif
