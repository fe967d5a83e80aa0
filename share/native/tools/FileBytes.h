// The whole content of a regular file, for the readers that parse from
// memory.
#ifndef FILEBYTES_H
#define FILEBYTES_H

#include <optional>
#include <string>

namespace FileBytes {

// The bytes of the file at `path`; nullopt with `problem` set to
// "cannot be read: <reason>" or "is not a regular file" (a pipe or device
// could block a read or never end).
std::optional<std::string> read(const std::string& path, std::string& problem);

} // namespace FileBytes

#endif
