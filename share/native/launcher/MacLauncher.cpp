// The bundle executable's entry.
//
// The first entry into `main` works out the bundle layout from the
// executable's own path (the bundle root is three levels up from it),
// prepares the `Jvm` and launches it.  The Java runtime may enter `main`
// again while the launch is under way; such an entry finds `jvmLauncher`
// set and only launches the same `Jvm` again.  Each entry runs in a run
// frame of its own, which turns any failure into one line on standard error
// and exit status 1; that line is also handed to FailureNotice, for the
// system log and, when the launch service started us, an alert.  In that
// case standard output and standard error are forwarded to the system log
// (OutputForwarding) before anything is printed, so that the runtime's and
// the application's lines are not lost either, and an exit while the first
// launch is under way is told to FailureNotice: the runtime's launcher ends
// the process itself when the runtime cannot start.  A process that a
// recording start left to create the start-up cache (StartupCacheCreator) is
// an entry of a third kind: a run frame of its own, and no notice.
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "BundleStartup.h"
#include "FailureNotice.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "OutputForwarding.h"
#include "StartupCacheCreator.h"
#include "SysInfo.h"
#include "VtError.h"
#include "app.h"

namespace {

// Written once, just before the first launch; never destroyed.
Jvm* jvmLauncher = nullptr;

void launchJvm() { jvmLauncher->launch(); }

// Empty when the path cannot be had: it may be what failed.
std::string executablePathOrEmpty() {
    try {
        return SysInfo::getProcessModulePath();
    } catch (const std::runtime_error&) {
        return std::string();
    }
}

// The run frame's own last-error appender prints the line; the notice
// follows it.  Runs only while a failure is reported.
class FailureNoticeLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        app::defaultLastErrorLogAppender()->append(event);
        try {
            const std::string exe = executablePathOrEmpty();
            FailureNotice::tell(app::lastErrorMsg(), exe,
                                exe.empty() ? exe : BundleStartup::layout(exe).rootDir);
        } catch (...) {
            // Out of memory: standard error has the line already.
        }
    }
};

FailureNoticeLogAppender failureNoticeLogAppender;

// While the first entry's launch runs.
bool launching = false;

class Launching {
public:
    Launching() { launching = true; }
    ~Launching() { launching = false; }
    Launching(const Launching&) = delete;
    Launching& operator=(const Launching&) = delete;
};

void noticeEndDuringLaunch() {
    if (!launching) {
        return;
    }
    try {
        const std::string exe = executablePathOrEmpty();
        FailureNotice::tellEndDuringLaunch(exe,
                                           exe.empty() ? exe : BundleStartup::layout(exe).rootDir);
    } catch (...) {
        // Out of memory while the process ends: the log has the lines.
    }
}

// Left as they are when the forwarding cannot be started: the error line
// still reaches the system log through the notice.
void forwardOutputIfStartedByLaunchService() {
    if (FailureNotice::startedByLaunchService(FailureNotice::currentSituation()) &&
        OutputForwarding::start(FileUtils::basename(executablePathOrEmpty()))) {
        std::atexit(noticeEndDuringLaunch);
    }
}

void initJvmLauncher() {
    jvmLauncher = BundleStartup::createJvm(VT_SOURCE_POS).release();
    const Launching guard;
    jvmLauncher->launch();
}

// The process that a recording start left to create the AOT cache: the JVM
// is launched in a child, and this process ends once the cache is in place.
void createStartupCache() {
    std::unique_ptr<Jvm> jvm =
        BundleStartup::createJvm(VT_SOURCE_POS, nullptr, StartupCache::Mode::Create);
    StartupCache::create([&jvm] {
        jvmLauncher = jvm.release();
        jvmLauncher->launch();
    });
}

} // namespace

int main(int argc, char* argv[]) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, &failureNoticeLogAppender);
    }
    // Its output is /dev/null, and a failure is only that there is no cache:
    // no notice.
    if (StartupCache::isCreator()) {
        SysInfo::argc = argc;
        SysInfo::argv = argv;
        return app::launch(std::nothrow, createStartupCache, nullptr);
    }
    forwardOutputIfStartedByLaunchService();
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, &failureNoticeLogAppender);
}
