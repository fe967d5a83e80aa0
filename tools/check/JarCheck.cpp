#include "JarCheck.h"


#include <algorithm>
#include <set>

#include "FileBytes.h"
#include "FolderNames.h"
#include "FileUtils.h"
#include "JarLaunch.h"
#include "JarManifest.h"
#include "VisibleText.h"
#include "Zip.h"
#include "tstrings.h"

namespace JarCheck {

namespace {

using VisibleText::quoted;

// A place the JVM looks for classes: a JAR or a folder.
struct Place {
    std::string path;
    long long line;
    std::string role; // "main JAR", "class-path entry"
    bool folder;
    bool mainJar;
};

using FileUtils::isRegularFile;

// The JARs the JVM takes for "dir/*", in name order.
std::vector<std::string> wildcardJars(const std::string& dir) {
    std::vector<std::string> jars;
    for (const std::string& name : folderNames(dir.empty() ? "." : dir).names) {
        const std::string path = dir + name;
        if ((tstrings::endsWith(name, ".jar") || tstrings::endsWith(name, ".JAR")) &&
            isRegularFile(path)) {
            jars.push_back(path);
        }
    }
    return jars;
}

class Checker {
public:
    std::vector<Finding> findings;

    void warn(long long line, const char* kind, const std::string& message) {
        findings.push_back(Finding{line, kind, message});
    }

    // The archive of the JAR at `place`, mapped into `mapping`; nullopt
    // (with a warning) when it cannot be read.
    std::optional<Zip::Archive> open(const Place& place,
                                     std::optional<FileBytes::Mapping>& mapping) {
        Outcome<FileBytes::Mapping> mapped = FileBytes::Mapping::open(place.path);
        if (!mapped) {
            warn(place.line, "not-a-jar",
                 place.role + " " + quoted(place.path) + " " + mapped.problem());
            return std::nullopt;
        }
        mapping.emplace(*std::move(mapped));
        Outcome<Zip::Archive> archive = Zip::Archive::read(mapping->bytes());
        if (!archive) {
            warn(place.line, "not-a-jar",
                 place.role + " " + quoted(place.path) + " is not a JAR: " + archive.problem());
            return std::nullopt;
        }
        return *std::move(archive);
    }
};

std::vector<Place> places(const Launch& launch) {
    std::vector<Place> result;
    if (launch.mainJar && isRegularFile(launch.mainJar->value)) {
        result.push_back(
            Place{launch.mainJar->value, launch.mainJar->line, "main JAR", false, true});
    }
    for (const Named& entry : launch.classPath) {
        const std::string& path = entry.value;
        if (path == "*" || tstrings::endsWith(path, "/*")) {
            for (const std::string& jar : wildcardJars(path.substr(0, path.size() - 1))) {
                result.push_back(Place{jar, entry.line, "class-path entry", false, false});
            }
        } else if (isRegularFile(path) || FileUtils::isDirectory(path)) {
            result.push_back(Place{path, entry.line, "class-path entry", FileUtils::isDirectory(path), false});
        }
    }
    return result;
}

// How many folders below `root` the JAR at `path` lies (1 for root/a.jar);
// nullopt when it lies outside.
std::optional<std::size_t> depthBelow(const std::string& root, const std::string& path) {
    if (root.empty() || !tstrings::startsWith(path, root + "/")) {
        return std::nullopt;
    }
    tstring_array parts;
    tstrings::split(parts, path.substr(root.size() + 1), "/");
    return parts.empty() ? 0 : parts.size() - 1;
}

// The main JAR's Main-Class when it has to name the class, and the
// Class-Path of every JAR of the bundle.
void checkManifest(Checker& checker, const Place& place, const Zip::Archive& archive,
                   bool needsMainClass, const std::string& bundleRoot) {
    const std::optional<std::size_t> depth = depthBelow(bundleRoot, place.path);
    if (!needsMainClass && !depth) {
        return;
    }
    const Outcome<std::string> manifest = JarLaunch::manifest(archive);
    if (!manifest) {
        if (needsMainClass) {
            checker.warn(place.line, "unreadable-manifest",
                         place.role + " " + quoted(place.path) + ": " + manifest.problem());
        }
        return;
    }
    if (needsMainClass) {
        const Zip::Entry* entry = JarManifest::find(archive);
        if (entry && archive.count(entry->name) > 1) {
            checker.warn(place.line, "duplicate-manifest",
                         place.role + " " + quoted(place.path) + " holds " +
                             std::to_string(archive.count(entry->name)) + " entries " +
                             quoted(entry->name) + ": the JVM reads the last, and so does this check");
        }
        if (const std::optional<std::string> none = JarLaunch::noMainClass(*manifest)) {
            checker.warn(place.line, "no-main-class",
                         place.role + " " + quoted(place.path) + " " + *none +
                             ", and [Application] has no app.mainclass: the JVM finds nothing "
                             "to run");
        }
    }
    if (depth) {
        for (const std::string& outside : JarLaunch::outsideBundle(*manifest, *depth)) {
            checker.warn(place.line, "class-path-outside",
                         place.role + " " + quoted(place.path) + " " + outside);
        }
    }
}

} // namespace

std::vector<Finding> check(const Launch& launch) {
    Checker checker;
    const std::vector<Place> all = places(launch);
    bool allRead = true;
    bool classFound = false;
    const std::string classEntry =
        launch.mainClass ? tstrings::replace(launch.mainClass->value, ".", "/") + ".class" : "";
    // Each JAR read once however often it is named, mapped so that only its
    // directory and manifest are read, and let go before the next.
    std::set<std::string> read;
    for (const Place& place : all) {
        if (place.folder) {
            classFound =
                classFound || (launch.mainClass && isRegularFile(place.path + "/" + classEntry));
            continue;
        }
        if (!read.insert(place.path).second) {
            continue;
        }
        std::optional<FileBytes::Mapping> mapping;
        const std::optional<Zip::Archive> archive = checker.open(place, mapping);
        if (!archive) {
            allRead = false;
            continue;
        }
        if (launch.mainClass) {
            classFound = classFound || archive->find(classEntry);
        }
        checkManifest(checker, place, *archive,
                      place.mainJar && !launch.mainModule && !launch.mainClass,
                      launch.bundleRoot);
    }
    // With nowhere to look, the JVM looks in CLASSPATH or the current
    // directory, which are not the bundle's.
    if (launch.mainClass && !launch.mainModule && !all.empty() && allRead && !classFound) {
        checker.warn(launch.mainClass->line, "main-class-not-found",
                     "main class " + quoted(launch.mainClass->value) +
                         " is in none of the main JAR and the class-path entries");
    }
    return checker.findings;
}

} // namespace JarCheck
