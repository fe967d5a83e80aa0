#include "PlistText.h"

#include "Fault.h"
#include "Utf8.h"
#include "tstrings.h"

namespace PlistText {

Outcome<void> check(const std::string& option, const std::string& value) {
    if (Utf8::valid(value) != value) {
        return fault(tstrings::any() << option << " \"" << value
                                     << "\" is not UTF-8 text, which Info.plist must hold");
    }
    for (const unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            // The character itself stays out of the message: it may drive
            // the terminal.
            return fault(tstrings::any()
                     << option << " holds the control character "
                     << tstrings::unsafe_format("U+%04X", static_cast<unsigned>(c))
                     << ", which Info.plist cannot hold");
        }
    }
    return {};
}

} // namespace PlistText
