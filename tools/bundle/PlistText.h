// What text Info.plist can hold: Unicode (UTF-8 here), since it is XML,
// and no control character but the tab, which XML has no place for (a line
// feed or carriage return would read back as something else).  A Mac
// cannot start a bundle whose Info.plist it cannot read, so a value that
// fails is refused in one line that names the option.
#ifndef PLISTTEXT_H
#define PLISTTEXT_H

#include <string>

#include "Outcome.h"

namespace PlistText {

Outcome<void> check(const std::string& option, const std::string& value);

} // namespace PlistText

#endif
