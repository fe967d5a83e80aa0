// The executable path that the launcher library sees in the checking tool.
//
// The tool defines `_NSGetExecutablePath` itself, and a definition in the
// program's own objects wins at link time over the archive member of the
// launcher library and over the system's.  So the start-up sequence, which
// asks that call for the running executable, derives everything from the
// bundle's launcher path set here, without a change of its own.  Until
// `setPath` is called the call reports that there is no path.
#ifndef CHECKEDEXECUTABLE_H
#define CHECKEDEXECUTABLE_H

#include <string>

namespace CheckedExecutable {

void setPath(const std::string& path);

} // namespace CheckedExecutable

#endif
