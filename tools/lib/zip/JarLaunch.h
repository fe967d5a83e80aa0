// What the JVM makes of a JAR's manifest when it starts the application of
// a bundle, for the tools that tell whether a bundle can start: the check
// warns and the bundle maker refuses or warns, each in these words after
// the JAR's name.
//
// A JAR run with -jar starts its manifest's Main-Class.  Every JAR the JVM
// opens adds the entries of its manifest's Class-Path, URLs relative to the
// JAR's folder: one that is absolute, of a scheme, or whose ".." climbs out
// of the bundle is looked for on the Mac that runs the bundle, which has
// not got it.  Nothing raises but std::bad_alloc.
#ifndef JARLAUNCH_H
#define JARLAUNCH_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"
#include "Zip.h"

namespace JarLaunch {

// The manifest of `jar`, empty when it has none; the problem "META-INF/
// MANIFEST.MF cannot be read: ..." when it cannot be inflated within
// JarManifest::maxBytes.
Outcome<std::string> manifest(const Zip::Archive& jar);

// "has no Main-Class in its manifest" when `manifest` names no main class
// (none, or an empty one); nullopt when it does.
std::optional<std::string> noMainClass(std::string_view manifest);

// The Class-Path entries of `manifest` that lead out of the bundle from a
// JAR `depth` folders below the bundle's own (2 for Contents/app/a.jar),
// each as "names \"<entry>\" in its manifest's Class-Path, outside the
// bundle", in their order.
std::vector<std::string> outsideBundle(std::string_view manifest, std::size_t depth);

} // namespace JarLaunch

#endif
