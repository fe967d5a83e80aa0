// What applauncher-notarize does with a parsed request, the platform's
// way: elsewhere than on a Mac, through Apple's web API (linux/); on a
// Mac, through Apple's own notarytool and stapler (macos/).  Output lines
// go to standard output as they come; the one line that ends a failure is
// the Outcome's (with the submission's id, once there is one).
#ifndef NOTARIZE_H
#define NOTARIZE_H

#include "NotarizeOptions.h"
#include "Outcome.h"

namespace Notarize {

Outcome<void> run(const NotarizeOptions::Request& request);

} // namespace Notarize

#endif
