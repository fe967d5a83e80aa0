// The Java runtime given to applauncher-bundle with --runtime, and where it
// goes in the bundle.
//
// A runtime is either a home (the folder with lib/, whose launcher library
// is lib/libjli.dylib or lib/jli/libjli.dylib) or a runtime bundle X.jdk
// that holds such a home as Contents/Home.  A home lands in
// Contents/runtime/Contents/Home, a runtime bundle as Contents/runtime
// itself, which is where the launcher looks.  `find` refuses, in one line,
// for a folder without a macOS launcher library (a Linux JDK has
// lib/libjli.so) and for a library that is not of the launcher's own kind:
// a Mach-O launcher needs a Mach-O library, and the launcher built for this
// machine one built for it too (ELF on Linux), so that a test bundle can
// carry the machine's runtime through a link named libjli.dylib.
#ifndef BUNDLERUNTIME_H
#define BUNDLERUNTIME_H

#include <string>

#include "BinaryKind.h"
#include "Outcome.h"
#include "bundlesign/TreeCopy.h"

struct BundleRuntime {
    std::string dir;        // as given
    bool isBundle;          // an X.jdk: copied whole as Contents/runtime
    std::string library;    // its launcher library

    static Outcome<BundleRuntime> find(const std::string& dir, BinaryKind launcherKind);

    // Copies the runtime to `runtimeDir`, the bundle's default runtime
    // directory, which must not exist.
    Outcome<void> copyInto(const std::string& runtimeDir, TreeCopy::Links links) const;
};

#endif
