#include "JarSigning.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "BundleCode.h"
#include "FileBytes.h"
#include "JarNatives.h"

namespace JarSigning {

namespace {

bool isArchiveName(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* suffix : {".jar", ".zip", ".war"}) {
        const std::size_t n = std::char_traits<char>::length(suffix);
        if (lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0) {
            return true;
        }
    }
    return false;
}

// The archives below `dir`, depth first by name; regular files only.
void collect(const std::string& dir, std::vector<std::string>& found) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            collect(path, found);
        } else if (S_ISREG(st.st_mode) && isArchiveName(name)) {
            found.push_back(path);
        }
    }
}

} // namespace

Outcome<Done> signJars(const std::string& appDir, const Options& options, const SignEntry& sign,
                       const WriteArchive& write) {
    std::vector<std::string> archives;
    collect(appDir, archives);
    Done done;
    for (const std::string& path : archives) {
        const Outcome<std::string> bytes = FileBytes::read(path);
        if (!bytes) {
            return Outcome<Done>::failure(path + ": " + bytes.problem());
        }
        jar::Pass pass;
        pass.stripForeign = options.stripForeign;
        pass.dropJarSignature = options.dropJarSignatures;
        pass.sign = [&](const std::string& entry, const std::string& content) {
            return sign(BundleCode::defaultIdentifier(entry), content);
        };
        const Outcome<std::string> written = jar::rewrite(*bytes, path, pass);
        if (!written) {
            return Outcome<Done>::failure(written.problem());
        }
        if (*written != *bytes) {
            write(path, *written);
            ++done.jars;
        }
        done.natives += pass.signedNatives;
        done.removed.insert(done.removed.end(), pass.removed.begin(), pass.removed.end());
        done.removedBytes += pass.removedBytes;
        done.notes.insert(done.notes.end(), pass.notes.begin(), pass.notes.end());
    }
    return done;
}

} // namespace JarSigning
