// The bundle maker stops at its first fault and raises it (VtError.h); the
// libraries it calls never raise but give back an Outcome.  `raised` is the
// seam: the value of a result, or its reason raised as it is.
#ifndef RAISED_H
#define RAISED_H

#include <utility>

#include "Outcome.h"
#include "VtError.h"

inline void raised(const Outcome<void>& done) {
    if (!done) {
        VT_THROW(done.problem());
    }
}

template <class T>
T raised(Outcome<T> result) {
    if (!result) {
        VT_THROW(result.problem());
    }
    return std::move(*result);
}

#endif
