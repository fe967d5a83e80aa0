// The file operations of the start-up cache's folder, none of which raises:
// every failure is a false, -1 or empty result, since a cache that cannot be
// kept only means a start without it.
//
// Nothing here follows a symbolic link when it removes, and nothing writes a
// file in place that a reader may hold: whole files are written under a
// temporary name and renamed.
#ifndef CACHEFILES_H
#define CACHEFILES_H

#include <cstddef>
#include <string>
#include <vector>

namespace CacheFiles {

struct FileFacts {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    long long size = 0;
    long long mtimeSec = 0;
    long long mtimeNsec = 0;
};

// What stat (links followed) tells of `path`; nothing exists when it fails.
FileFacts factsOf(const std::string& path);
// Device, inode, size and modification time, as one line's text.
std::string stampText(const FileFacts& facts);
// The real path of `path`, or `path` itself when it cannot be resolved.
std::string realPathOr(const std::string& path);

// The whole file into `out`; false when it cannot be read or is longer than
// `limit` bytes.
bool readFile(const std::string& path, std::size_t limit, std::string& out);
bool writeAll(int fd, const std::string& text);
// Writes `text` to `tmp` and renames it to `path`.
bool writeFileAtomically(const std::string& path, const std::string& tmp,
                         const std::string& text);
// Makes `path` and its missing parents, each for the user alone.
bool makeDirs(const std::string& path);
// Removes `path` whatever it is, a folder with all it holds.
void removeTree(const std::string& path);
// The names in the folder `path`, sorted; none when it cannot be read.
std::vector<std::string> listDir(const std::string& path);
// An exclusive lock on `path` without waiting, as an open descriptor
// (close-on-exec); -1 when it is held or the file cannot be opened.
// `create` makes a missing file.
int tryLock(const std::string& path, bool create);
// Whether the folder is writable and has `bytes` free.
bool hasRoom(const std::string& folder, unsigned long long bytes);

} // namespace CacheFiles

#endif
