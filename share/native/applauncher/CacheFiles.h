// The file operations of the start-up cache's folder, none of which raises:
// every failure is a false, -1 or empty result, since a cache that cannot be
// kept only means a start without it.
//
// Nothing here follows a symbolic link when it removes, creates or reads a
// file of the folder, nothing opens a file that is not a regular one or
// waits for one (a FIFO), and nothing writes a file in place that a reader
// may hold: whole files are written under a temporary name that is created
// afresh, never opened through what is already there, and renamed.  The
// folder is trusted only when no other user can change it (folderProblem);
// with that, the names in it are the user's alone.
#ifndef CACHEFILES_H
#define CACHEFILES_H

#include <cstddef>
#include <string>
#include <vector>

namespace CacheFiles {

// The longest text file of the cache read (a stamp, a marker's text, the
// runtime's release file): a key's text is a few KB.
const std::size_t maximumTextSize = 1 << 20;

struct FileFacts {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool own = false;   // owned by the effective user
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    long long size = 0;
    long long mtimeSec = 0;
    long long mtimeNsec = 0;
};

// What stat (links followed) tells of `path`; nothing exists when it fails.
FileFacts factsOf(const std::string& path);
// What lstat tells: a symbolic link is neither regular nor a folder.
FileFacts linkFactsOf(const std::string& path);
// Device, inode, size and modification time, as one line's text.
std::string stampText(const FileFacts& facts);
// The real path of `path`, or `path` itself when it cannot be resolved.
std::string realPathOr(const std::string& path);

// The whole regular file (links followed) into `out`; false when it cannot
// be read, is no regular file or is longer than `limit` bytes.
bool readFile(const std::string& path, std::size_t limit, std::string& out);
// The same for a file of the folder: not a link, and the user's own.
bool readOwnFile(const std::string& path, std::size_t limit, std::string& out);
bool writeAll(int fd, const std::string& text);
// Writes `text` to `tmp`, created afresh, and renames it to `path`.
bool writeFileAtomically(const std::string& path, const std::string& tmp,
                         const std::string& text);
// Makes `path` anew as an empty file.
bool makeEmptyFile(const std::string& path);
// Makes `path` and its missing parents, each for the user alone.
bool makeDirs(const std::string& path);
// Why the cache folder `folder` under `base` cannot be trusted, empty when
// it can: `folder` and each folder between it and `base` (those the
// launcher makes) must be real folders, the user's own and writable by
// nobody else; `base` itself must not let another user rename what it
// holds.  A folder that does not exist yet is no problem.
std::string folderProblem(const std::string& base, const std::string& folder);
// Removes `path` whatever it is, a folder with all it holds.
void removeTree(const std::string& path);
// The names in the folder `path`, sorted; none when it cannot be read.
std::vector<std::string> listDir(const std::string& path);
// An exclusive lock on the regular file `path` without waiting, as an open
// descriptor (close-on-exec); -1 when it is held or the file cannot be
// opened.  `create` makes a missing file.
int tryLock(const std::string& path, bool create);
// Whether the regular file `path` begins with `bytes`.
bool beginsWith(const std::string& path, const unsigned char* bytes, std::size_t count);
// Whether the folder is writable and has `bytes` free.
bool hasRoom(const std::string& folder, unsigned long long bytes);
// Whether this process may write a file of `bytes` (its size limit).
bool mayWriteFilesOf(unsigned long long bytes);

} // namespace CacheFiles

#endif
