// The work that the run-frame tests run inside app::launch, in the test
// process and in the child program alike: one kind that returns and one
// for each kind of failure.  Each logs one trace line first, while the
// work runs.
#ifndef RUNFRAME_WORK_H
#define RUNFRAME_WORK_H

#include <cerrno>
#include <stdexcept>

#include "Logger.h"
#include "VtError.h"

namespace runframework {

inline void work() { VT_LOG_TRACE("work starts"); }

inline void succeed() { work(); }

inline void failWithVtError() {
    work();
    VT_THROW("raw failure");
}

// The run frame prints the text of errno for such an error.
inline void failWithRuntimeError() {
    work();
    const std::runtime_error e("plain failure");
    errno = ENOENT;
    throw e;
}

inline void failWithInt() {
    work();
    throw 42;
}

} // namespace runframework

#endif
