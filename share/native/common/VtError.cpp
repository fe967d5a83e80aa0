#include "VtError.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "FileUtils.h"
#include "Logger.h"

namespace {

std::string getFilename(const SourceCodePos& pos) {
    return FileUtils::basename(pos.file);
}

void reportError(const SourceCodePos& pos, const std::string& msg) {
    Logger::defaultLogger().log(Logger::LOG_ERROR, getFilename(pos).c_str(),
                                pos.line, pos.func, msg);
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)); }

} // namespace

std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos) {
    return (tstrings::any() << getFilename(pos) << "(" << pos.line << ") at "
                            << pos.func << "(): " << e.what())
        .str();
}

VtError<std::runtime_error> makeException(const std::string& msg,
                                          const SourceCodePos& pos) {
    const std::runtime_error e(msg);
    return VtError<std::runtime_error>(e, makeMessage(e, pos));
}

VtError<std::runtime_error> makeException(const tstrings::any& msg,
                                          const SourceCodePos& pos) {
    return makeException(msg.str(), pos);
}

VtError<std::runtime_error> makeException(const char* msg,
                                          const SourceCodePos& pos) {
    return makeException(std::string(msg), pos);
}

std::string joinErrorMessages(const std::string& a, const std::string& b) {
    std::string::size_type end = a.size();
    while (end > 0 && isSpace(a[end - 1])) {
        --end;
    }
    const std::string head = a.substr(0, end);

    std::string separator;
    if (!head.empty()) {
        separator = std::string(";.,:!?").find(head.back()) != std::string::npos
                        ? " "
                        : ". ";
    }

    std::string::size_type first = 0;
    std::string::size_type last = b.size();
    while (first < last && isSpace(b[first])) {
        ++first;
    }
    while (last > first && isSpace(b[last - 1])) {
        --last;
    }
    if (first == last) {
        return head;
    }
    return head + separator + b.substr(first, last - first);
}

std::string lastCRTError() { return std::strerror(errno); }

void reportError(const SourceCodePos& pos, const std::runtime_error& e) {
    reportError(pos, (tstrings::any() << "Exception with message '" << e.what()
                                      << "' caught")
                         .str());
}

void reportUnknownError(const SourceCodePos& pos) {
    reportError(pos, std::string("Unknown exception caught"));
}
