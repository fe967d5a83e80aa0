// The command lines applauncher-notarize runs on a Mac, where Apple's own
// tools do the work: ditto zips the bundle, notarytool submits and waits,
// stapler staples.
//   /usr/bin/ditto -c -k --keepParent BUNDLE ZIP
//   /usr/bin/xcrun notarytool submit ZIP KEY... --wait --timeout Ns
//   /usr/bin/xcrun notarytool wait ID KEY... --timeout Ns
//   /usr/bin/xcrun notarytool info ID KEY...
//   /usr/bin/xcrun notarytool log ID KEY...
//   /usr/bin/xcrun stapler staple BUNDLE
// where KEY... is --key FILE --key-id ID --issuer UUID (the key file's
// path, never the key).  A relative path that begins with "-" is given as
// "./PATH", so that it cannot read as an option.
#ifndef NOTARYTOOLCOMMANDS_H
#define NOTARYTOOLCOMMANDS_H

#include <string>
#include <vector>

#include "NotarizeOptions.h"

namespace NotarytoolCommands {

extern const char* const xcrun;
extern const char* const ditto;

using Command = std::vector<std::string>;   // [0] is the program's path

Command zip(const std::string& bundle, const std::string& zipFile);
Command submit(const NotarizeOptions::Request& request, const std::string& zipFile);
Command waitFor(const NotarizeOptions::Request& request);
Command info(const NotarizeOptions::Request& request);
Command log(const NotarizeOptions::Request& request);
Command staple(const std::string& bundle);

} // namespace NotarytoolCommands

#endif
