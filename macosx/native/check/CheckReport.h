// The facts of a bundle check as text for a person, or as one JSON object
// for a packaging pipeline.
//
// Text: one fact a line, a label and the value between double quotes
// (VisibleText::quoted), the JVM command line one argument a line, the
// macOS side (Info.plist's facts; the launcher's and runtime libraries'
// format and, per slice, architecture, file type, minimum macOS and
// signature), then one warning a line as "<file>:<line>: warning:
// <message>" ("<file>: warning:" for the file as a whole).  Facts the run
// did not get to are left out.
//
// JSON, on one line: {"bundleRoot", "appDir": string or null;
// "cfgCandidates": [{"path", "found"}]; "cfgFile", "runtimeDir",
// "runtimeLibrary": string or null; "environment": [{"name", "value"}];
// "jvmArgs": [string] or null; "infoPlist", "bundleIdentifier",
// "bundleExecutable", "minimumSystemVersion": string or null;
// "launcherBinary", "runtimeBinary", "jvmBinary": {"path", "format" ("thin",
// "universal", "elf", "other"), "slices": [{"arch", "fileType",
// "minimumMacos" (string or null), "signed", "hardenedRuntime"}]} or null;
// "warnings": [{"file", "line" (null for the file as a whole), "kind",
// "message"}]; "error": string or null; "status": the exit status}.
#ifndef CHECKREPORT_H
#define CHECKREPORT_H

#include <string>

#include "BundleCheck.h"

namespace CheckReport {

std::string text(const BundleFacts& facts);
std::string json(const BundleFacts& facts);

} // namespace CheckReport

#endif
