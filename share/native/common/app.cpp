#include "app.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "SysInfo.h"
#include "VtError.h"

namespace {

NopLogAppender nopLogAppender;
StandardLogAppender standardLogAppender;
LastErrorLogAppender lastErrorLogAppender;
const std::string* theLastErrorMsg = nullptr;

void writeLine(const std::string& text) {
    std::string line = text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// When the guarded block is left (returned or threw), adds the last-error
// appender beside the current one, so that the report of a failure reaches
// both.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>& appenderOwner,
                          LogAppender* extraAppender)
        : appenderOwner(appenderOwner), extraAppender(extraAppender) {}

    ~SetLoggerAtEndOfScope() {
        try {
            appenderOwner.reset(new WithExtraLogAppender(*extraAppender));
        } catch (const std::runtime_error& e) {
            reportError(VT_SOURCE_POS, e);
        } catch (...) {
            reportUnknownError(VT_SOURCE_POS);
        }
    }

private:
    std::unique_ptr<WithExtraLogAppender>& appenderOwner;
    LogAppender* extraAppender;
};

// Clears theLastErrorMsg when the run frame ends, however it ends, so that
// it never points at the frame's dead message string.
class LastErrorMsgReset {
public:
    LastErrorMsgReset() = default;
    LastErrorMsgReset(const LastErrorMsgReset&) = delete;
    LastErrorMsgReset& operator=(const LastErrorMsgReset&) = delete;
    ~LastErrorMsgReset() { theLastErrorMsg = nullptr; }
};

} // namespace

void StandardLogAppender::append(const LogEvent& event) {
    writeLine((tstrings::any() << "[" << event.logLevel << "] " << event.fileName
                               << ":" << event.lineNum << ": " << event.message)
                  .str());
}

void LastErrorLogAppender::append(const LogEvent&) {
    writeLine(app::lastErrorMsg());
}

namespace app {

bool isWithLogging() {
    return SysInfo::getEnvVariable(std::nothrow, "VANTREL_DEBUG", "") == "true";
}

std::string lastErrorMsg() {
    return theLastErrorMsg ? *theLastErrorMsg : std::string();
}

LogAppender* defaultLastErrorLogAppender() { return &lastErrorLogAppender; }

int launch(const std::nothrow_t&, void (*fn)(), LogAppender* lastErrorAppender) {
    Logger::defaultLogger().setAppender(
        isWithLogging() ? static_cast<LogAppender*>(&standardLogAppender)
                        : &nopLogAppender);

    VT_TRACE_SCOPE("launch");

    LogAppender* const lastError =
        lastErrorAppender ? lastErrorAppender : &lastErrorLogAppender;

    std::unique_ptr<WithExtraLogAppender> appenderOwner;
    std::string errorMsg;
    // Declared after errorMsg, so it is gone before errorMsg is, also when
    // an appender throws out of a report.
    const LastErrorMsgReset lastErrorMsgReset;
    int status = 0;
    try {
        try {
            const SetLoggerAtEndOfScope guard(appenderOwner, lastError);
            fn();
        } catch (const VtErrorBase& e) {
            errorMsg = e.rawMessage();
            theLastErrorMsg = &errorMsg;
            throw;
        }
    } catch (const std::runtime_error& e) {
        if (theLastErrorMsg != &errorMsg) {
            errorMsg = lastCRTError();
            theLastErrorMsg = &errorMsg;
        }
        reportError(VT_SOURCE_POS, e);
        status = 1;
    } catch (...) {
        errorMsg = "Unknown error";
        theLastErrorMsg = &errorMsg;
        reportUnknownError(VT_SOURCE_POS);
        status = 1;
    }
    return status;
}

} // namespace app
