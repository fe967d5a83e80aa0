// The files the bundle maker reads, taken only when they are regular files.
//
// A FIFO would block the read (or its open) for ever, a device never end,
// and a folder is no file: each is refused in one line naming the option
// that gave the path, before anything is read.  The open never waits for a
// FIFO that takes the path's place meanwhile.
#ifndef INPUTFILE_H
#define INPUTFILE_H

#include <cstddef>
#include <string>

#include "Outcome.h"

namespace InputFile {

// Refuses with "<option> \"<path>\" is not a file" unless `path` is a regular
// file (links followed).
Outcome<void> require(const char* option, const std::string& path);

// The first `size` bytes of the regular file `path`, fewer when it is
// shorter; refused as by `require`, or with the system's text when it
// cannot be read.
Outcome<std::string> head(const char* option, const std::string& path, std::size_t size);

} // namespace InputFile

#endif
