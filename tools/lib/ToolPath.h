// Where the running tool lies, every link resolved, so that a link to an
// installed tool finds what was installed with it (the launcher, the
// other tools).
#ifndef TOOLPATH_H
#define TOOLPATH_H

#include <string>

namespace ToolPath {

std::string toolDir();

} // namespace ToolPath

#endif
