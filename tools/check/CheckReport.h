// The facts of a bundle check as text for a person, or as one JSON object
// for a packaging pipeline.
//
// Text: one fact a line, a label and the value between double quotes
// (VisibleText::quoted), the JVM command line one argument a line, the
// macOS side (Info.plist's facts, one line per document type, URL type and
// type declaration;
// the launcher's and runtime libraries' format and, per slice, architecture, file type, minimum macOS and
// signature; per Mach-O file, whether it is sealed and, per slice, the
// signature's kind, identifier, hash types and flags; per native inside
// a JAR, as per binary, with each slice's SDK, and how many there are), then one warning a line as "<file>:<line>: warning:
// <message>" ("<file>: warning:" for the file as a whole), the control
// bytes of file and message escaped (VisibleText::inLine), so that no value
// ends a line or steers the terminal.  Facts the run did not get to are
// left out.
//
// JSON, on one line: {"bundleRoot", "appDir": string or null;
// "cfgCandidates": [{"path", "found"}]; "cfgFile", "runtimeDir",
// "runtimeLibrary": string or null; "environment": [{"name", "value"}];
// "jvmArgs": [string] or null; "infoPlist", "bundleIdentifier",
// "bundleExecutable", "minimumSystemVersion": string or null;
// "documentTypes", "urlTypes", "exportedTypes", "importedTypes":
// Info.plist's CFBundleDocumentTypes, CFBundleURLTypes and the
// UTExportedTypeDeclarations and UTImportedTypeDeclarations they name, as
// JSON (dictionaries as objects, data and strings as strings, dates as
// seconds since 2001), or null;
// "launcherBinary", "runtimeBinary", "jvmBinary": {"path", "format" ("thin",
// "universal", "elf", "other"), "slices": [{"arch", "fileType",
// "minimumMacos" (string or null), "signed", "hardenedRuntime"}]} or null;
// "signatures": {"files": [{"path", "sealed", "problem", "slices": [{"arch", "kind",
// "identifier", "teamId", "leaf", "flags", "flagNames", "hashTypes", "hardenedRuntime",
// "problems"}]}], "sealed", "seal": {"intact", "files", "changed", "missing",
// "added"} or null, "notarization": {"ready", "reasons"}, "ticket":
// {"stapled"}} or null;
// "jarNatives": {"archives": the archives read, "natives": [{"path"
// ("<archive>!/<entry>"), "format" ("thin", "universal", "other", "elf",
// "pe"), "slices": [the binaries' slice members, "sdk" (string or null),
// "signature": a slice of "signatures"' files], "rejected": [why the
// notary service rejects it]}]} or null;
// "warnings": [{"file", "line" (null for the file as a whole), "kind",
// "message"}]; "error": string or null; "status": the exit status}.
#ifndef CHECKREPORT_H
#define CHECKREPORT_H

#include <string>

#include "BundleCheck.h"

namespace CheckReport {

std::string text(const BundleFacts& facts);
std::string json(const BundleFacts& facts);
// With "status" given: the document of a run that stopped before the check
// (a usage error, a bundle without a launcher).
std::string json(const BundleFacts& facts, int status);

} // namespace CheckReport

#endif
