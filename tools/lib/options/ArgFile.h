// Argument files: a word `@FILE` on the command line stands for the words
// of FILE, as in javac's argument files.
//
// The words of a file are separated by blanks (spaces, tabs) and line ends,
// so one option with its value a line reads naturally.  A double- or
// single-quoted part keeps its blanks, and may sit inside a word
// (`--name="My App"`); in it a backslash escapes its own quote character
// and a backslash, and is itself otherwise.  A quote ends on the line it
// opens on.  `#` at the start of a word comments out the rest of its line.
// A file may name further argument files, which may name none (files nest
// once); a relative FILE is taken from the current folder wherever it is
// named.  A value that starts with `@` is given as `--option=@value`.
// Never raises (Outcome.h): a failure is one line that names the file and,
// for what is in it, the line: a file that is missing, unreadable, a folder
// or anything but a regular file (a FIFO is refused, never read, so nothing
// waits for a writer), one larger than the caller's bound, one nested
// twice, an unterminated quote, a NUL byte.
#ifndef ARGFILE_H
#define ARGFILE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"
#include "options/CommandLine.h"

namespace ArgFile {

// The words of the argument file `name` whose bytes are `text`.
Outcome<std::vector<std::string>> split(std::string_view text, const std::string& name);

// The bound the tools give `expand`.  What the bundle maker reads in its
// argument files ends up in the launcher's configuration file, so it may
// not pass that file's bound (the bundle maker asserts it does not).
constexpr std::size_t toolsBound = std::size_t(16) << 20;

// `args` with each `@FILE` replaced by its words, each marked as an
// argument file's (CommandLine.h); a file larger than `maxBytes` is
// refused.
Outcome<std::vector<CommandLine::Word>> expand(const std::vector<std::string>& args,
                                               std::size_t maxBytes);

} // namespace ArgFile

#endif
