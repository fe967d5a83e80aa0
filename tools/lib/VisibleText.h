// Texts shown to a person so that nothing in them hides:
// blanks, empty texts, control bytes.  Bytes from 0x80 up pass unchanged,
// so that non-ASCII file names stay readable.
#ifndef VISIBLETEXT_H
#define VISIBLETEXT_H

#include <string>

namespace VisibleText {

// Between double quotes; a backslash, a double quote, CR, LF and tab are
// written \\, \", \r, \n, \t, every other control byte (and 0x7f) \xHH.
std::string quoted(const std::string& text);

// The escapes of control bytes alone, without quotes: for a text that
// holds values already quoted, such as a warning, so that nothing in it
// can end the line or steer the terminal.
std::string inLine(const std::string& text);

} // namespace VisibleText

#endif
