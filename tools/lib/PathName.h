// The parts of a path as it is written, '/' its only separator; nothing is
// resolved or looked up.
//   folderOf("a/b/c") == "a/b"    nameOf("a/b/c") == "c"
// A path right under "/", or a bare name, has no folder part ("");
// "a/b/." names the folder "a/b" and so lies in "a".
#ifndef PATHNAME_H
#define PATHNAME_H

#include <string>

namespace PathName {

std::string folderOf(const std::string& path);
// What follows the last '/', all of a bare name.
std::string nameOf(const std::string& path);

// `text` with every `path` in it written `shownAs`: a message about a
// staged or temporary copy names the path its reader knows.
std::string replaced(const std::string& text, const std::string& path, const std::string& shownAs);

} // namespace PathName

#endif
