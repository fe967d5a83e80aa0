// Texts shown to a person or a program so that nothing in them hides:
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

// A JSON string literal: the escapes of JSON, \u00HH for control bytes;
// UTF-8 passes unchanged, and a byte that is not part of UTF-8 becomes the
// character U+00HH (so the output is always valid JSON).
std::string json(const std::string& text);

} // namespace VisibleText

#endif
