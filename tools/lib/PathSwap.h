// Two entries of one folder trading places in one step, as the system's
// own call does it (renameat2 with RENAME_EXCHANGE on Linux, renamex_np
// with RENAME_SWAP on macOS): no moment in which either name is missing.
#ifndef PATHSWAP_H
#define PATHSWAP_H

#include <string>

namespace PathSwap {

enum class Result {
    Swapped,
    Unsupported,  // the system or the file system has no such call: errno set
    Failed,       // errno set
};

// The system call behind `swap`, for messages.
extern const char* const call;

// `a` and `b` must both exist.
Result swap(const std::string& a, const std::string& b);

} // namespace PathSwap

#endif
