#include <dlfcn.h>

#include "Dll.h"

namespace {

// dlerror() may have no text (a symbol whose value is null, or an error
// already fetched); the message then says so instead of holding nothing.
std::string loaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

void* loadLibrary(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
        VT_THROW(tstrings::any() << "dlopen(" << path
                                 << ") failed. Error: " << loaderError());
    }
    return h;
}

} // namespace

Dll::Dll(const tstrings::any& libPath)
    : path(libPath.str()), handle(loadLibrary(path)) {}

// A load of its own, so either Dll can go first.
Dll::Dll(const Dll& other) : path(other.path), handle(loadLibrary(path)) {}

Dll::~Dll() { freeLibrary(handle); }

void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    void* fn = dlsym(handle, name.c_str());
    if (!fn && throwIfNotFound) {
        VT_THROW(tstrings::any() << "dlsym(" << path << ", " << name
                                 << ") failed. Error: " << loaderError());
    }
    return fn;
}

void Dll::freeLibrary(void* h) {
    if (h) {
        dlclose(h);
    }
}
