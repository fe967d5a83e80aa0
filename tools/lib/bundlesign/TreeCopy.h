// Copies of files and folder trees into a bundle, and their removal.
//
// A copy keeps what a bundle needs to work where it lands: folders, regular
// files with their bytes (and their holes, so a sparse file stays sparse
// where the file system tells them), symbolic links as their text (so a runtime's
// relative links still point inside it), and the permission bits of each
// (set-user-ID, set-group-ID and sticky bits are not carried over, as a
// plain cp does not).  Owners and times are not kept.  Anything else
// (a FIFO, socket or device) raises, naming its path.  The source root may
// be a link to a folder; links inside are never followed.  A relative link
// whose text climbs above the copied folder would dangle in the bundle: it
// raises, naming the option that gave the folder, the folder and the link;
// under Links::CopyLeaving, what it names is copied in its place instead
// (a folder as a copy of its own, with the same rule inside it; one that
// holds a folder being copied, or the copy, raises as a loop).  Absolute
// links are kept as they are.  A file whose size or modification time
// changes while it is copied (something writes to it) raises, naming it:
// the copy would be torn.  A copy checks Interrupt between files and
// within large ones.  Nothing raises: a failure is one line (Outcome.h)
// naming the system call, its path and the system's text; what a failed
// copy made so far is left for the caller to remove.
#ifndef TREECOPY_H
#define TREECOPY_H

#include <sys/types.h>

#include <string>

#include "Outcome.h"

namespace TreeCopy {

// The permission bits `bits` less the process's umask: what a new file or
// folder asked for with `bits` gets.
mode_t lessUmask(mode_t bits);

// What becomes of a relative link whose text leaves the copied folder.
enum class Links { RefuseLeaving, CopyLeaving };

// `option` named the folder `from` (for messages).  `to` must not exist.
Outcome<void> copyTree(const char* option, const std::string& from, const std::string& to,
                       Links links = Links::RefuseLeaving);
// Copies what is in the folder `from` into the existing folder `to`, which
// keeps its own permissions.
Outcome<void> copyInto(const char* option, const std::string& from, const std::string& to,
                       Links links = Links::RefuseLeaving);
// Copies one regular file (links followed) to the new file `to`, with the
// source's permission bits.
Outcome<void> copyFile(const std::string& from, const std::string& to);
// Writes `content` to the new file `to` (permissions 0644 less the umask).
Outcome<void> writeFile(const std::string& to, const std::string& content);
// Makes the folder `path` (permissions 0777 less the umask).
Outcome<void> makeDir(const std::string& path);
// Removes `path` and everything below it; a missing path is no error.
Outcome<void> removeTree(const std::string& path);

} // namespace TreeCopy

#endif
