// Path functions on plain byte strings.
//
// Slash and backslash both separate directories; joined paths use a slash.
// Nothing resolves "." or ".." components or symbolic links.  Only
// `isFileExists` and `toAbsolutePath` touch the file system, and only
// `toAbsolutePath` raises (when it has to ask for the current directory).
// The platform part (isFileExists, toAbsolutePath, stripExeSuffix) lives in
// the platform folder.
#ifndef FILEUTILS_H
#define FILEUTILS_H

#include <string>

namespace FileUtils {

// Separates the entries of a path list.
const char pathSeparator = ':';

bool isDirSeparator(char c);
std::string dirname(const std::string& path);
std::string basename(const std::string& path);
std::string suffix(const std::string& path);
std::string combinePath(const std::string& parent, const std::string& child);
std::string removeTrailingSlash(const std::string& path);
std::string normalizePath(std::string path);
std::string replaceSuffix(const std::string& path,
                          const std::string& newSuffix = std::string());

// True when stat() succeeds: anything counts, links are followed.
bool isFileExists(const std::string& path);
std::string toAbsolutePath(std::string path);
std::string stripExeSuffix(const std::string& path);

} // namespace FileUtils

#endif
