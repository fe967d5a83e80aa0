#include "FileTime.h"

namespace FileTime {

struct timespec modified(const struct stat& st) { return st.st_mtim; }

} // namespace FileTime
