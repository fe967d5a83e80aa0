#include <cerrno>
#include <cstdio>

#include "PathSwap.h"

namespace PathSwap {

const char* const call = "renamex_np";

Result swap(const std::string& a, const std::string& b) {
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) {
        return Result::Swapped;
    }
    // A file system that cannot swap (some network and FAT volumes).
    return errno == ENOTSUP || errno == EINVAL ? Result::Unsupported : Result::Failed;
}

} // namespace PathSwap
