// What the macOS parts of the tools share over CoreFoundation: owning one
// reference, and strings to and from UTF-8.
#ifndef TOOLS_MACOS_CFREF_H
#define TOOLS_MACOS_CFREF_H

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace cf {

// Owns one CoreFoundation reference.
class Ref {
public:
    explicit Ref(CFTypeRef ref = nullptr) : ref(ref) {}
    ~Ref() {
        if (ref) {
            CFRelease(ref);
        }
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    CFTypeRef get() const { return ref; }

private:
    CFTypeRef ref;
};

inline std::string utf8(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    CFIndex size = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     nullptr, 0, &size);
    std::string out(static_cast<std::size_t>(size), '\0');
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(&out[0]), size, nullptr);
    return out;
}

inline CFStringRef makeString(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault,
                                   reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()),
                                   kCFStringEncodingUTF8, false);
}

} // namespace cf

#endif
