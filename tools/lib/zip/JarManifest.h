// The main attributes of a JAR manifest (META-INF/MANIFEST.MF): the
// "Name: value" lines before the first empty line, a line that starts with
// one space continuing the one before, lines ending in CR LF, LF or CR.
// Names compare without regard to case, as the JVM compares them.
// `mainAttribute` reads from memory and never raises.
#ifndef JARMANIFEST_H
#define JARMANIFEST_H

#include <optional>
#include <string>
#include <string_view>

#include "Zip.h"

namespace JarManifest {

// Where a JAR keeps its manifest.
extern const char path[];

// The manifest entry of `jar`: `path`, or else the first entry whose name
// is `path` in another case, as the JVM finds it; null when there is none.
const Zip::Entry* find(const Zip::Archive& jar);

// A manifest larger than this is taken for damage (or a zip bomb) rather
// than inflated.
const std::size_t maxBytes = 16 * 1024 * 1024;

// The value of main attribute `name` in `manifest`, nullopt when absent.
std::optional<std::string> mainAttribute(std::string_view manifest, std::string_view name);

} // namespace JarManifest

#endif
