// Linux has no alert of the launch service to show: the system log is all.
// With the debug trace on, the alert's texts go to standard error instead,
// one "[ALERT] " line each, so that what a Mac would show can be seen (and
// tested) here.
#include <cstdio>

#include "FailureNotice.h"
#include "app.h"

namespace FailureNotice {

void showAlert(const std::string& title, const std::string& message) {
    if (!app::isWithLogging()) {
        return;
    }
    const std::string prefix = "[ALERT] ";
    std::string text = prefix + title + '\n' + prefix;
    for (const char c : message) {
        text += c;
        if (c == '\n') {
            text += prefix;
        }
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace FailureNotice
