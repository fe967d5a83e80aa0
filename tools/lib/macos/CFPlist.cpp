// The property-list reader and writer on macOS: CoreFoundation's.
#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CFRef.h"
#include "Plist.h"
#include "PlistBounds.h"

namespace Plist {

namespace {

using cf::makeString;
using cf::Ref;
using cf::utf8;

// False when `ref` is no property-list value, or (`tooDeep` set) nests
// deeper than maxDepth.
bool convert(CFTypeRef ref, unsigned depth, Value& out, bool& tooDeep) {
    if (depth > maxDepth) {
        tooDeep = true;
        return false;
    }
    if (!ref) {
        return false;
    }
    const CFTypeID type = CFGetTypeID(ref);
    if (type == CFStringGetTypeID()) {
        out = Value::string(utf8(static_cast<CFStringRef>(ref)));
    } else if (type == CFBooleanGetTypeID()) {
        out = Value::booleanValue(CFBooleanGetValue(static_cast<CFBooleanRef>(ref)));
    } else if (type == CFNumberGetTypeID()) {
        const CFNumberRef number = static_cast<CFNumberRef>(ref);
        if (CFNumberIsFloatType(number)) {
            double x = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &x);
            out = Value::realValue(x);
        } else {
            std::int64_t n = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &n);
            out = Value::integerValue(n);
        }
    } else if (type == CFDateGetTypeID()) {
        out = Value::date(CFDateGetAbsoluteTime(static_cast<CFDateRef>(ref)));
    } else if (type == CFDataGetTypeID()) {
        const CFDataRef data = static_cast<CFDataRef>(ref);
        out = Value::data(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                      static_cast<std::size_t>(CFDataGetLength(data))));
    } else if (type == CFArrayGetTypeID()) {
        const CFArrayRef array = static_cast<CFArrayRef>(ref);
        const CFIndex n = CFArrayGetCount(array);
        out = Value::array();
        out.items.resize(static_cast<std::size_t>(n));
        for (CFIndex i = 0; i < n; ++i) {
            if (!convert(CFArrayGetValueAtIndex(array, i), depth + 1,
                         out.items[static_cast<std::size_t>(i)], tooDeep)) {
                return false;
            }
        }
    } else if (type == CFDictionaryGetTypeID()) {
        const CFDictionaryRef dict = static_cast<CFDictionaryRef>(ref);
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<std::size_t>(n));
        std::vector<const void*> values(static_cast<std::size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        out = Value::dict();
        for (CFIndex i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            if (CFGetTypeID(keys[k]) != CFStringGetTypeID()) {
                return false;
            }
            out.entries.emplace_back(utf8(static_cast<CFStringRef>(keys[k])), Value());
            if (!convert(values[k], depth + 1, out.entries.back().second, tooDeep)) {
                return false;
            }
        }
    } else {
        return false;
    }
    return true;
}

// A new reference for `value`, released by the caller.
CFTypeRef build(const Value& value) {
    switch (value.kind) {
    case Kind::String:
        return makeString(xmlText(value.bytes));
    case Kind::Integer:
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value.integer);
    case Kind::Real:
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value.real);
    case Kind::Boolean:
        return CFRetain(value.boolean ? kCFBooleanTrue : kCFBooleanFalse);
    case Kind::Date:
        return CFDateCreate(kCFAllocatorDefault, value.real);
    case Kind::Data:
        return CFDataCreate(kCFAllocatorDefault,
                            reinterpret_cast<const UInt8*>(value.bytes.data()),
                            static_cast<CFIndex>(value.bytes.size()));
    case Kind::Array: {
        CFMutableArrayRef array =
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        for (const Value& item : value.items) {
            const Ref element(build(item));
            CFArrayAppendValue(array, element.get());
        }
        return array;
    }
    case Kind::Dict: {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks);
        for (const auto& entry : value.entries) {
            const Ref key(makeString(xmlText(entry.first)));
            const Ref element(build(entry.second));
            CFDictionarySetValue(dict, key.get(), element.get());
        }
        return dict;
    }
    }
    return makeString(std::string());
}

} // namespace

Outcome<Value> parse(std::string_view bytes, const PlistBounds::Limits& limits) {
    const std::string bound = bytes.empty() ? std::string() : PlistBounds::check(bytes, limits);
    if (!bound.empty()) {
        return Outcome<Value>::failure(bound);
    }
    if (bytes.empty() ||
        bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max())) {
        return unreadable(false);
    }
    const Ref data(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
        static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
    if (!data.get()) {
        return unreadable(false);
    }
    const Ref root(CFPropertyListCreateWithData(kCFAllocatorDefault,
                                                static_cast<CFDataRef>(data.get()),
                                                kCFPropertyListImmutable, nullptr, nullptr));
    Value value;
    bool tooDeep = false;
    if (!root.get() || !convert(root.get(), 0, value, tooDeep)) {
        return unreadable(tooDeep);
    }
    return value;
}

std::string writeXml(const Value& value) {
    const Ref root(build(value));
    const Ref xml(CFPropertyListCreateData(kCFAllocatorDefault, root.get(),
                                           kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!xml.get()) {
        return std::string();
    }
    const CFDataRef data = static_cast<CFDataRef>(xml.get());
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
}

} // namespace Plist
