// Makes the application bundle that a BundleRequest describes.
//
// Everything that can be checked before anything is written is checked
// first: the launcher, the destination folder and an existing bundle there,
// the input folder and the files the request names in it, the runtime, the
// icons, the property list to merge into Info.plist, a main JAR that names
// no main class (JarLaunch, as the check finds it).  The bundle is then assembled in a Staging folder beside the
// destination (runtime, application files, configuration file read back
// with the launcher's parser, package file, icon, launcher, Info.plist,
// PkgInfo) and moved into place.  A failure or an interrupt on the way
// removes the staging folder and leaves an existing bundle as it was.
#ifndef BUNDLEMAKER_H
#define BUNDLEMAKER_H

#include <optional>
#include <string>
#include <vector>

#include "BundleOptions.h"
#include "Outcome.h"
#include "bundlesign/JarSigning.h"

namespace BundleMaker {

struct Result {
    std::string bundle;     // the path of the bundle made
    // A manifest Class-Path that leads out of the bundle; what went wrong
    // after it was in place.
    std::vector<std::string> warnings;
    // With --sign: what the signer did to the natives inside the JARs.
    std::optional<JarSigning::Done> jars;
};

// The first of `defaultLaunchers` that is a file is used when the request
// names none.
// Refuses in one line, or gives back what it made.
Outcome<Result> make(const BundleRequest& request,
                     const std::vector<std::string>& defaultLaunchers);

} // namespace BundleMaker

#endif
