// An archive written again with some entries' content replaced or some
// entries removed, and every other byte kept.
//
// `rewrite` copies the archive as it is (what precedes the first entry,
// each untouched entry's local header, data and descriptor, the central
// directory's records, the end records and the comment) and writes anew
// only what a change needs: a replaced entry keeps its name, times, extra
// fields, comment, attributes, flags and compression method (stored stays
// stored, deflated is deflated again) and gets new data, CRC and sizes, in
// its local header, its descriptor (when it has one) and its central
// record; every offset behind a change moves by what the change added or
// took away, in the Zip64 records too.  An archive whose entries overlap,
// or whose central directory disagrees with a local header (name, method),
// and a change that would need a Zip64 field the entry does not have, is
// refused with the reason (one line, naming the entry), as is a result
// that would not read back with the entries kept; nothing is written.
// Nothing raises but std::bad_alloc.
#ifndef ZIPEDIT_H
#define ZIPEDIT_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "Outcome.h"
#include "Zip.h"

namespace Zip {

// By an entry's index in `Archive::entries()`: its new content, or nullopt
// to remove it.
typedef std::map<std::size_t, std::optional<std::string>> Changes;

Outcome<std::string> rewrite(const Archive& archive, const Changes& changes);

// `content` compressed as a zip entry's deflated data (raw deflate).
std::string deflateRaw(std::string_view content);

} // namespace Zip

#endif
