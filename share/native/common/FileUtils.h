// Path functions on plain byte strings.
//
// Slash and backslash both separate directories; joined paths use a slash.
// Nothing resolves "." or ".." components or symbolic links.  Only
// `isFileExists`, `isRegularFile`, `isDirectory`, `openTextFile` and
// `toAbsolutePath` touch the file system; `toAbsolutePath` raises when it has to ask for the
// current directory, `openTextFile` for what it refuses.  The platform part
// (those five and stripExeSuffix) lives in the platform folder.
#ifndef FILEUTILS_H
#define FILEUTILS_H

#include <cstdio>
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
// `name` without a final ".app" (the bundle "X.app" is the application X);
// `name` itself when it does not end so.
std::string withoutAppSuffix(const std::string& name);

// True when stat() succeeds: anything counts, links are followed.
bool isFileExists(const std::string& path);
// True when stat() finds a regular file, links followed.
bool isRegularFile(const std::string& path);
// True when stat() finds a directory, links followed.
bool isDirectory(const std::string& path);

// The most the launcher reads of one text file (its configuration, the
// package file): far beyond any real one, and a bound on the memory a file
// that never ends (a link to a device) or a huge one could take.
const std::size_t maxTextFileSize = 16 << 20;

// Opens `path` for reading when it is a regular file (links followed) of at
// most `maxTextFileSize` bytes, or a folder, whose first read then fails
// (the system's "Is a directory"); the caller closes it.  Else null, with
// `error` set to the message the caller raises (so that the error names the
// reader): "Error opening \"<path>\" file: " and the system's text or "not
// a regular file" (a FIFO, a device, a socket: no read is tried, and the
// open never waits for a FIFO's writer), or `tooLargeMessage`.
std::FILE* openTextFile(const std::string& path, std::string& error);
// "Failed to read \"<path>\" file: larger than <bound> bytes", also for a
// file that grows past the bound while read.
std::string tooLargeMessage(const std::string& path);
std::string toAbsolutePath(std::string path);
std::string stripExeSuffix(const std::string& path);

} // namespace FileUtils

#endif
