// Run-time loading of a shared library and lookup of a function in it.
//
// A `Dll` owns one load of its library; a copy loads it again.  A
// `DllFunction` keeps a load of its own, so it stays callable after the
// `Dll` it came from is gone.  Failures are VtErrors carrying the loader's
// own text, or "unknown error" when it gives none.  Loading and lookup are
// the platform part.
#ifndef DLL_H
#define DLL_H

#include <string>

#include "VtError.h"
#include "tstrings.h"

class Dll {
public:
    explicit Dll(const tstrings::any& libPath);
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;
    ~Dll();

    void* getFunction(const std::string& name, bool throwIfNotFound) const;

    template <class T>
    void getFunction(const tstrings::any& name, T& addr) const {
        addr = reinterpret_cast<T>(getFunction(name.str(), true));
    }

    static void freeLibrary(void* h);

    const std::string& getPath() const { return path; }

private:
    std::string path;
    void* handle;
};

template <class T>
class DllFunction {
public:
    DllFunction(const Dll& library, const tstrings::any& name)
        : lib(library), funcPtr(nullptr), funcName(name.str()) {
        lib.getFunction(name, funcPtr);
    }

    operator T() const {
        if (!funcPtr) {
            VT_THROW(tstrings::any() << funcName
                                     << "() function is not available in "
                                     << lib.getPath());
        }
        return funcPtr;
    }

private:
    Dll lib;
    T funcPtr;
    std::string funcName;
};

#endif
