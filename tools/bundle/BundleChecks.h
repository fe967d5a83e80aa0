// The checks of the bundle maker's option values that go into the bundle's
// configuration file or Info.plist.  Each raises a VtError whose raw
// message names the option and the fault; none touches the file system.
#ifndef BUNDLECHECKS_H
#define BUNDLECHECKS_H

#include <string>

#include "tstrings.h"

namespace BundleChecks {

// No line feed, carriage return or NUL byte: a line of the configuration
// file cannot carry them.
void checkCarriable(const char* option, const std::string& value);
void checkCarriable(const char* option, const tstring_array& values);

// A relative path that does not climb: it names something in --input, and
// so in Contents/app.
void checkInside(const char* option, const std::string& path);

// Class- or module-path entries: each inside --input, and without the
// colon that separates entries.
void checkPathEntries(const char* option, const tstring_array& entries);

// A bundle's name: one folder and one file, text Info.plist can hold.
void checkName(const std::string& name);

// Reverse-DNS: two or more non-empty parts of letters, digits and hyphens.
void checkIdentifier(const std::string& identifier);

// What macOS takes for a bundle's version: one to three numbers.
void checkVersion(const std::string& version);

} // namespace BundleChecks

#endif
