// applauncher-check: what the launcher of a bundle would do, and what in
// the bundle is accepted silently and usually a mistake.
//
//   applauncher-check [--json] BUNDLE.app [ARG...]
//
// Prints the facts and warnings of BundleCheck as text, or as JSON with
// --json, on standard output.  When the launcher would fail, its own error
// line goes to standard error as the launcher prints it.  The exit status
// is that of `exitStatus`: 0 clean, 2 warnings, 1 failure (a bad command
// line or a bundle without a launcher, too).
#include <cstdio>
#include <string>

#include "BundleCheck.h"
#include "CheckReport.h"
#include "VtError.h"

namespace {

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    int first = 1;
    const bool json = argc > 1 && std::string(argv[1]) == "--json";
    if (json) {
        ++first;
    }
    if (first >= argc) {
        write(stderr, "usage: applauncher-check [--json] BUNDLE.app [ARG...]\n");
        return 1;
    }
    std::string launcher;
    try {
        launcher = findLauncher(argv[first]);
    } catch (const VtErrorBase& e) {
        write(stderr, std::string("applauncher-check: ") + e.rawMessage() + "\n");
        return 1;
    }
    const BundleFacts facts =
        checkBundle(launcher, tstring_array(argv + first + 1, argv + argc));
    write(stdout, json ? CheckReport::json(facts) : CheckReport::text(facts));
    if (facts.error) {
        write(stderr, *facts.error + "\n");
    }
    return exitStatus(facts);
}
