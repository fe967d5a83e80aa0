#include <cerrno>
#include <cstdio>

#include <fcntl.h>

#include "PathSwap.h"

namespace PathSwap {

const char* const call = "renameat2";

Result swap(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return Result::Swapped;
    }
    // An old kernel, or a file system that cannot exchange.
    return errno == ENOSYS || errno == EINVAL ? Result::Unsupported : Result::Failed;
}

} // namespace PathSwap
