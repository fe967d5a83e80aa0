#include "PackageFile.h"

#include <fstream>

#include "FileUtils.h"
#include "Logger.h"
#include "VtError.h"

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    const std::string path = FileUtils::combinePath(appDir, ".package");
    if (!FileUtils::isFileExists(path)) {
        return PackageFile(std::string());
    }

    VT_LOG_TRACE("Read \"" << path << "\" package file");

    std::ifstream input(path);
    if (!input.good()) {
        VT_THROW(tstrings::any() << "Error opening \"" << path
                                 << "\" file: " << lastCRTError());
    }

    std::string line;
    if (!std::getline(input, line)) {
        return PackageFile(std::string());
    }

    VT_LOG_TRACE("Package name is [" << line << "]");
    return PackageFile(line);
}
