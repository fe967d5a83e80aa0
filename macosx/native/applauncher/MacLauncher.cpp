// The bundle executable's entry.
//
// The first entry into `main` works out the bundle layout from the
// executable's own path (the bundle root is three levels up from it),
// prepares the `Jvm` and launches it.  The Java runtime may enter `main`
// again while the launch is under way; such an entry finds `jvmLauncher`
// set and only launches the same `Jvm` again.  Each entry runs in a run
// frame of its own, which turns any failure into one line on standard error
// and exit status 1.
#include <new>

#include "BundleStartup.h"
#include "JvmLauncher.h"
#include "SysInfo.h"
#include "VtError.h"
#include "app.h"

namespace {

// Written once, just before the first launch; never destroyed.
Jvm* jvmLauncher = nullptr;

void launchJvm() { jvmLauncher->launch(); }

void initJvmLauncher() {
    jvmLauncher = BundleStartup::createJvm(VT_SOURCE_POS).release();
    jvmLauncher->launch();
}

} // namespace

int main(int argc, char* argv[]) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
