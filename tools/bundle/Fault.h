// The bundle maker stops at its first fault: a function hands on the
// one-line reason of a step that failed as its own result, whatever that
// result's type (`return fault(done);`, `return fault("why");`).
#ifndef FAULT_H
#define FAULT_H

#include <string>
#include <utility>

#include "Outcome.h"

struct Fault {
    std::string reason;

    template <class T>
    operator Outcome<T>() const {
        return Outcome<T>::failure(reason);
    }
};

inline Fault fault(std::string reason) { return {std::move(reason)}; }

template <class T>
Fault fault(const Outcome<T>& failed) {
    return {failed.problem()};
}

#endif
