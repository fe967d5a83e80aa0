// The alert of a launch that failed: CoreFoundation's simple user alert, a
// modal dialog with one OK button, shown by the system's user notification
// service (no Objective-C, no Cocoa run loop of our own).
#include <CoreFoundation/CoreFoundation.h>

#include "FailureNotice.h"

namespace {

// Null when `text` cannot be made into a CFString (it is valid UTF-8, so
// only when out of memory).
CFStringRef makeString(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                   false);
}

} // namespace

namespace FailureNotice {

void showAlert(const std::string& title, const std::string& message) {
    const CFStringRef header = makeString(title);
    const CFStringRef body = makeString(message);
    CFOptionFlags response = 0;
    // No timeout; null icon, sound and localization; null button titles
    // give the one default button, "OK".
    CFUserNotificationDisplayAlert(0, kCFUserNotificationStopAlertLevel, nullptr, nullptr,
                                   nullptr, header, body, nullptr, nullptr, nullptr,
                                   &response);
    if (body) {
        CFRelease(body);
    }
    if (header) {
        CFRelease(header);
    }
}

} // namespace FailureNotice
