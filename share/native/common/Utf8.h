// UTF-8 for texts that must be Unicode whatever bytes they came from (JSON,
// the strings of a system dialog).
#ifndef UTF8_H
#define UTF8_H

#include <string>

namespace Utf8 {

// `text` as valid UTF-8: its UTF-8 sequences pass unchanged, and every byte
// that is not part of one becomes the character of the same number, U+00HH
// (read as Latin-1), so nothing is dropped and the result is never empty
// unless `text` is.
std::string valid(const std::string& text);

} // namespace Utf8

#endif
