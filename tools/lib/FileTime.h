// A file's modification time to the nanosecond, from its status, where
// each platform keeps it under a name of its own.
#ifndef FILETIME_H
#define FILETIME_H

#include <sys/stat.h>

#include <ctime>

namespace FileTime {

struct timespec modified(const struct stat& st);

} // namespace FileTime

#endif
