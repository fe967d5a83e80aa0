// The application's package name, from the optional ".package" file of the
// application directory.
//
// Only the first line counts, byte for byte (no trimming; a carriage return
// before the line feed stays).  No file, or no line (a folder, a failed
// read): an empty name, nothing reported.  A file that exists but cannot be
// opened, is neither a regular file nor a folder, or is larger than
// `FileUtils::maxTextFileSize` raises (`openTextFile`).
#ifndef PACKAGEFILE_H
#define PACKAGEFILE_H

#include <string>

class PackageFile {
public:
    explicit PackageFile(const std::string& packageName)
        : packageName(packageName) {}

    const std::string& getPackageName() const { return packageName; }

    static PackageFile loadFromAppDir(const std::string& appDir);

private:
    std::string packageName;
};

#endif
