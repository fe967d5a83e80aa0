#include "PackageFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "FileUtils.h"
#include "Logger.h"
#include "VtError.h"

namespace {

// The first line of `file` without its line feed, as std::getline reads it:
// false for an empty file and after a failed read.
bool readFirstLine(std::FILE* file, std::string& line) {
    char buffer[256];
    bool extracted = false;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        const char* feed = static_cast<const char*>(std::memchr(buffer, '\n', n));
        const std::size_t length = feed ? static_cast<std::size_t>(feed - buffer) : n;
        line.append(buffer, length);
        extracted = extracted || n > 0;
        if (feed) {
            return true;
        }
        if (n < sizeof buffer) {
            return extracted && !std::ferror(file);
        }
    }
}

} // namespace

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    const std::string path = FileUtils::combinePath(appDir, ".package");
    if (!FileUtils::isFileExists(path)) {
        return PackageFile(std::string());
    }

    VT_LOG_TRACE("Read \"" << path << "\" package file");

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(
        std::fopen(path.c_str(), "r"), &std::fclose);
    if (!input) {
        VT_THROW(tstrings::any() << "Error opening \"" << path
                                 << "\" file: " << lastCRTError());
    }

    std::string line;
    if (!readFirstLine(input.get(), line)) {
        return PackageFile(std::string());
    }

    VT_LOG_TRACE("Package name is [" << line << "]");
    return PackageFile(line);
}
