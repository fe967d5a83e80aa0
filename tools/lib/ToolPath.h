// Where the running tool lies, every link resolved, so that a link to an
// installed tool finds what was installed with it (the launcher, the
// other tools).
#ifndef TOOLPATH_H
#define TOOLPATH_H

#include <string>

namespace ToolPath {

// The folder of the running executable, links resolved.
std::string toolDir();
// The running executable's path, as the system gives it (the platform's
// part); empty when it cannot say.
std::string executablePath();

} // namespace ToolPath

#endif
