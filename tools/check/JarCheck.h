// The JARs a launcher configuration names, checked for what makes the JVM
// refuse to start the application although every file is there.
//
// `check` reads the main JAR and the class-path JARs (a regular file on the
// class path is a JAR to the JVM whatever its name; "dir/*" stands for
// dir's *.jar and *.JAR files) with the bounded zip reader and warns:
//   not-a-jar: a main JAR or class-path JAR that is no zip archive, or a
//     damaged one;
//   unreadable-manifest: a main JAR whose manifest cannot be inflated
//     within JarManifest::maxBytes;
//   duplicate-manifest: a main JAR holding more than one manifest entry
//     (the last is read, as the JVM reads it);
//   no-main-class: no main module and no main class configured, and the
//     main JAR's manifest has no Main-Class;
//   main-class-not-found: a main class, and no main module, that none of
//     the main JAR, the class-path JARs and class-path folders holds (only
//     when there is one of them, and all of them could be read);
//   class-path-outside: a JAR of the bundle whose manifest's Class-Path
//     leads out of it (JarLaunch).
// Files that do not exist are left to the caller, which warns about them.
// Nothing raises but std::bad_alloc.
#ifndef JARCHECK_H
#define JARCHECK_H

#include <optional>
#include <string>
#include <vector>

namespace JarCheck {

// A value of the configuration and the line it came from.
struct Named {
    std::string value;
    long long line;
};

struct Launch {
    std::optional<Named> mainJar;
    std::optional<Named> mainClass;
    bool mainModule = false;
    std::vector<Named> classPath; // one entry each, as the JVM gets them
    std::string bundleRoot;       // empty: Class-Path entries are not looked at
};

struct Finding {
    long long line;
    std::string kind;
    std::string message;
};

std::vector<Finding> check(const Launch& launch);

} // namespace JarCheck

#endif
