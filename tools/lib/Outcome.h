// What a part of the tools' library that must never raise gives back: its
// value, or the reason it has none.
//
// The tools' library has one error style: every fault comes back as an
// Outcome (FileBytes, Plist, the Mach-O structure reader, the signature
// readers and writer, the bundle-signing workflow) or, where part of a
// value may still be read, as a value with a `problem` of its own (the
// Mach-O facts).  The check tool runs the readers on whatever files a
// bundle holds and turns each fault into one warning; a tool that stops at
// the first fault says the reason and ends.  The reason is one line; a
// reader's leaves out the file's name ("is not a regular file", "is not a
// property list"), which the caller adds, so that the message names the
// real fault.
//
// An Outcome reads like a std::optional (`if (bytes)`, `*bytes`,
// `bytes->size()`) and converts to one where the reason is not wanted.
// Outcome<void> is an action's: done (`return {};`), or why not.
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

// An action that gives nothing back: done, or the reason it was not.
template <>
class Outcome<void> {
public:
    Outcome() = default;
    static Outcome failure(std::string problem) {
        Outcome failed;
        failed.failed = true;
        failed.reason = std::move(problem);
        return failed;
    }

    explicit operator bool() const { return !failed; }
    // Why it was not done; empty when it was.
    const std::string& problem() const { return reason; }

private:
    bool failed = false;
    std::string reason;
};

#endif
