// The launcher's one exception type and the functions around it.
//
// A raise site composes its raw message (a literal or a `tstrings::any`) and
// throws `makeException(message, position)` through `VT_THROW`, which fills
// in the site's position.  `what()` of the thrown `VtError` is the message
// behind "<file>(<line>) at <func>(): "; `rawMessage()` is the message alone.
// Boundaries that must not let an exception out catch `std::runtime_error`
// and anything else, and hand it to `reportError` / `reportUnknownError`
// (use `VT_SOURCE_POS` for the catch site), which log at LOG_ERROR through
// the default logger without asking its level.
#ifndef VTERROR_H
#define VTERROR_H

#include <stdexcept>
#include <string>

#include "tstrings.h"

struct SourceCodePos {
    SourceCodePos(const char* file, const char* func, int line)
        : file(file), func(func), line(line) {}

    const char* file;
    const char* func;
    int line;
};

// Position of the statement that expands it.
#define VT_SOURCE_POS SourceCodePos(__FILE__, __func__, __LINE__)

// Throws a VtError for `msg` (a literal, or `tstrings::any() << ...`).
#define VT_THROW(msg) throw makeException((msg), VT_SOURCE_POS)

class VtErrorBase {
public:
    virtual const char* rawMessage() const = 0;

protected:
    // Not deleted through this interface; protected keeps that honest.
    ~VtErrorBase() = default;
};

template <class Base>
class VtError : public VtErrorBase, public Base {
public:
    VtError(const Base& e, const std::string& composed)
        : Base(e), msg(composed) {}

    const char* rawMessage() const override { return Base::what(); }
    ~VtError() override = default;
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos);

VtError<std::runtime_error> makeException(const tstrings::any& msg,
                                          const SourceCodePos& pos);
VtError<std::runtime_error> makeException(const char* msg,
                                          const SourceCodePos& pos);
// Lets a raise site pass a string it built elsewhere.
VtError<std::runtime_error> makeException(const std::string& msg,
                                          const SourceCodePos& pos);

std::string joinErrorMessages(const std::string& a, const std::string& b);

// strerror(errno), nothing added.
std::string lastCRTError();

void reportError(const SourceCodePos& pos, const std::runtime_error& e);
void reportUnknownError(const SourceCodePos& pos);

#endif
