// Whether a bundle is ready for notarizing, as applauncher-check judges it
// (Developer ID signatures, the hardened runtime, secure timestamps, the
// natives in JARs, the SDK, get-task-allow): the check tool installed
// beside this one is run with --json on the bundle and its
// "signatures.notarization" read.  The check's code is not a library that
// another tool can link (it takes the place of the process's own
// executable-path lookup), hence the process.
//
// Fails with "BUNDLE: not ready for notarizing: REASON; REASON..." when it is
// not, and one line when the check cannot say.
#ifndef READINESS_H
#define READINESS_H

#include <string>

#include "Outcome.h"

namespace Readiness {

Outcome<void> require(const std::string& bundle);

} // namespace Readiness

#endif
