// Signing with an identity from the keychain through the system's own
// signing tool, /usr/bin/codesign, as `applauncher-sign --sign IDENTITY`
// does on a Mac.
//
// The invocations are composed here on any machine: for a bundle, one a
// step of the project's signer, in its order and with its flags
// (BundleCode.h): a Mach-O file on the file, a bundle (a nested one, and
// the bundle itself last) on the bundle's folder, where codesign writes
// the seal and signs the main executable in one step; for a Mach-O file,
// one.  Each is
//   codesign --force --sign IDENTITY [--identifier ID] [--options runtime]
//            [--entitlements FILE] [--pagesize SIZE] --timestamp[=URL|=none] PATH
// with the identifier only for a single file given one, the hardened
// runtime where the project's signer applies it (for a single file, on
// --hardened; for a bundle, unless `hardenedBundle` is off), the
// entitlements file where entitlements apply (for a bundle, the given ones
// or, hardened, Signer::defaultEntitlements; for a single file, only given
// ones), and the page size when one is asked for.  `--timestamp` alone
// asks codesign's default service, Apple's.  A relative PATH that begins with "-" is given as
// "./PATH", so that it cannot read as an option.
//
// `sign` is the platform's: on macOS it runs the invocations one at a
// time in a copy of the bundle (Staging.h) or of the file, which replaces
// it only when all succeeded, and says in one line which file failed and
// codesign's own first error line; elsewhere it refuses in one line, since
// a keychain identity is a Mac's.  Faults come back as an Outcome, one
// line.
#ifndef SYSTEMSIGNING_H
#define SYSTEMSIGNING_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"

namespace SystemSigning {

// The system's signing tool.
extern const char* const tool;

struct Options {
    std::string identity;                       // codesign's name for it
    std::optional<std::string> identifier;      // a single file's
    bool hardened = false;                      // a single file's
    bool hardenedBundle = true;
    std::optional<std::uint8_t> pageShift;      // unset: codesign's default
    std::optional<std::string> entitlements;    // the bytes, as given
    bool timestamp = true;
    std::optional<std::string> timestampUrl;    // unset: codesign's default
    // Called once per signed file (a bundle, for its last step) with its path.
    std::function<void(const std::string&)> signedFile;
};

struct Invocation {
    std::string file;                 // what it signs, as messages name it
    std::vector<std::string> argv;    // argv[0] is `tool`; the path signed last
};

// For the bundle at `root`, named `shownAs` in messages and in `file`;
// `entitlementsFile` holds the entitlements' bytes.  Fails, naming the
// file, where the project's signer would fail for the same bundle before
// it signed anything (no Info.plist identifier, a launcher or nested
// bundle's executable that is no Mach-O file, a nested bundle of no known
// form, an entry that cannot be read).
Outcome<std::vector<Invocation>> forBundle(const std::string& root, const std::string& shownAs,
                                           const Options& options, const std::string& entitlementsFile);
// For the Mach-O file at `path`, named `shownAs`; `entitlementsFile` is
// used only when the options give entitlements.
Outcome<Invocation> forFile(const std::string& path, const std::string& shownAs, const Options& options,
                            const std::string& entitlementsFile);

// The one line that says why `invocation` failed: its file and the first
// line of codesign's standard error `errors` that is not a notice of a
// replaced signature, its own path there named as `file`; `ending` (how
// codesign ended) where it said nothing else.
std::string failure(const Invocation& invocation, const std::string& errors,
                    const std::string& ending);

// Signs each of `paths`, a bundle (a folder) or a Mach-O file.
Outcome<void> sign(const std::vector<std::string>& paths, const Options& options);

} // namespace SystemSigning

#endif
