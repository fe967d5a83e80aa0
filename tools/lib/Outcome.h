// What a reader that must never raise gives back: its value, or the reason
// it has none.
//
// The tools' library has two error styles, one for each kind of caller.
// A reader whose caller stops at the first fault raises the core's VtError
// (VT_THROW, VtError.h).  A reader that the check tool runs on whatever
// files a bundle holds must never raise: each fault becomes one warning and
// the check goes on.  Such a reader returns an Outcome (FileBytes, Plist,
// the Mach-O structure reader, the signature readers and writer) or a
// value with a `problem` of its own where part of it may still be read
// (the Mach-O facts); the reason is one line without the file's name ("is
// not a regular file", "is not a property list"), which the caller passes
// on unchanged, so that the message names the real fault.
//
// An Outcome reads like a std::optional (`if (bytes)`, `*bytes`,
// `bytes->size()`) and converts to one where the reason is not wanted.
#ifndef OUTCOME_H
#define OUTCOME_H

#include <optional>
#include <string>
#include <utility>

template <class T>
class Outcome {
public:
    // By reference: `return local;` moves the value in once, whatever the
    // compiler's rule for a by-value parameter (a whole file's bytes).
    Outcome(const T& value) : held(value) {}
    Outcome(T&& value) : held(std::move(value)) {}
    static Outcome failure(std::string problem) { return Outcome(std::move(problem), 0); }

    explicit operator bool() const { return held.has_value(); }
    const T& operator*() const& { return *held; }
    T& operator*() & { return *held; }
    T&& operator*() && { return std::move(*held); }
    const T* operator->() const { return &*held; }
    T* operator->() { return &*held; }
    // Why there is no value; empty when there is one.
    const std::string& problem() const { return reason; }

    operator std::optional<T>() const& { return held; }
    operator std::optional<T>() && { return std::move(held); }

private:
    Outcome(std::string problem, int) : reason(std::move(problem)) {}

    std::optional<T> held;
    std::string reason;
};

#endif
