// The checks of the bundle maker's option values that go into the bundle's
// configuration file or Info.plist.  Each gives back the fault in one
// line that names the option; none touches the file system.
#ifndef BUNDLECHECKS_H
#define BUNDLECHECKS_H

#include <string>

#include "Outcome.h"
#include "tstrings.h"

namespace BundleChecks {

// No line feed, carriage return or NUL byte: a line of the configuration
// file cannot carry them.
Outcome<void> checkCarriable(const char* option, const std::string& value);
Outcome<void> checkCarriable(const char* option, const tstring_array& values);

// A relative path that does not climb: it names something in --input, and
// so in Contents/app.
Outcome<void> checkInside(const char* option, const std::string& path);

// Class- or module-path entries: each inside --input, and without the
// colon that separates entries.
Outcome<void> checkPathEntries(const char* option, const tstring_array& entries);

// A bundle's name: one folder and one file, text Info.plist can hold.
Outcome<void> checkName(const std::string& name);

// Reverse-DNS: two or more non-empty parts of letters, digits and hyphens.
Outcome<void> checkIdentifier(const std::string& identifier);

// What macOS takes for a bundle's version: one to three numbers.
Outcome<void> checkVersion(const std::string& version);

} // namespace BundleChecks

#endif
