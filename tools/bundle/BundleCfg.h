// The launcher configuration file of a bundle made by applauncher-bundle.
//
// Every path inside the bundle is written with "$APPDIR", so the bundle
// works wherever it is moved.  The values come checked from BundleOptions
// (no line feed, carriage return or NUL byte), and `verify` reads the
// written file back with the launcher's own parser: the file must give
// exactly the model that `model` describes, or it is refused in one line.
#ifndef BUNDLECFG_H
#define BUNDLECFG_H

#include <string>

#include "BundleOptions.h"
#include "CfgFile.h"
#include "Outcome.h"

namespace BundleCfg {

// The properties the launcher is to read, before macro expansion.
CfgFile model(const BundleRequest& request);

// The file's text for `model(request)`.
std::string text(const BundleRequest& request);

// Refuses unless the file at `path` loads as `model(request)`.
Outcome<void> verify(const std::string& path, const BundleRequest& request);
// The same for the model `loaded` of the file at `path`.
Outcome<void> verify(const CfgFile& loaded, const std::string& path, const BundleRequest& request);

} // namespace BundleCfg

#endif
