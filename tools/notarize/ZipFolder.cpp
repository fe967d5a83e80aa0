/*
 * Makes a private temporary folder, works out the path of the zip inside it without creating that
 * file, and removes both on destruction.
 */
#include "ZipFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PathName.h"

Outcome<std::unique_ptr<ZipFolder>> ZipFolder::make(const std::string& bundle) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/applauncher-notarize.XXXXXX";
    if (!mkdtemp(&dir[0])) {
        return Outcome<std::unique_ptr<ZipFolder>>::failure("mkdtemp(" + dir + "): " + std::strerror(errno));
    }
    std::string name = bundle;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = PathName::nameOf(name);
    // "Demo.app/" has lost its slash by now and gives "Demo.zip"; a name whose only dot comes
    // first, such as ".app", is kept whole.
    const std::size_t dot = name.rfind('.');
    std::string zip = dir + "/" + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".zip";
    return std::unique_ptr<ZipFolder>(new ZipFolder(std::move(dir), std::move(zip)));
}

ZipFolder::~ZipFolder() {
    // The zip goes first, since rmdir removes only an empty folder.
    unlink(zip.c_str());
    rmdir(dir.c_str());
}
