#include "PackageFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "FileUtils.h"
#include "Logger.h"
#include "VtError.h"

namespace {

// The first line of `file` without its line feed, as std::getline reads it:
// false for an empty file and after a failed read.  Raises when the line
// grows past the bound (the file grew while read).
bool readFirstLine(std::FILE* file, const std::string& path, std::string& line) {
    char buffer[256];
    bool extracted = false;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        const char* feed = static_cast<const char*>(std::memchr(buffer, '\n', n));
        const std::size_t length = feed ? static_cast<std::size_t>(feed - buffer) : n;
        line.append(buffer, length);
        if (line.size() > FileUtils::maxTextFileSize) {
            VT_THROW(FileUtils::tooLargeMessage(path));
        }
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

    std::string openError;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(
        FileUtils::openTextFile(path, openError), &std::fclose);
    if (!input) {
        VT_THROW(openError);
    }

    std::string line;
    if (!readFirstLine(input.get(), path, line)) {
        return PackageFile(std::string());
    }

    VT_LOG_TRACE("Package name is [" << line << "]");
    return PackageFile(line);
}
