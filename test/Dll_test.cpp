#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>

#include "Dll.h"
#include "TestSupport.h"

namespace {

const char* const libPath = DLL_TESTLIB;
const char* const answerName = "dll_testlib_answer";
typedef int (*AnswerFn)();

// Whether the test library is in the process, without loading it.
bool isLoaded() {
    void* h = dlopen(libPath, RTLD_LAZY | RTLD_NOLOAD);
    if (h) {
        dlclose(h);
    }
    return h != nullptr;
}

int callAnswer(void* fn) { return reinterpret_cast<AnswerFn>(fn)(); }

// The loader's own text for the failures the tests provoke.
std::string dlopenErrorText(const std::string& path) {
    EXPECT_EQ(nullptr, dlopen(path.c_str(), RTLD_LAZY));
    return dlerror();
}

std::string dlsymErrorText(const std::string& name) {
    void* h = dlopen(libPath, RTLD_LAZY);
    EXPECT_EQ(nullptr, dlsym(h, name.c_str()));
    const std::string text = dlerror();
    dlclose(h);
    return text;
}

struct Raised {
    std::string raw;
    std::string site;  // "<file> at <func>()": the position without its line
};

Raised raisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const VtError<std::runtime_error>& e) {
        const std::string what = e.what();
        const std::string::size_type open = what.find('(');
        const std::string::size_type at = what.find(") at ");
        const std::string::size_type end = what.find("(): ", at);
        EXPECT_EQ(what.substr(end + 4), e.rawMessage());
        return {e.rawMessage(),
                what.substr(0, open) + what.substr(at + 1, end + 2 - at - 1)};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

} // namespace

TEST(Dll, LoadsCallsAndReleasesOnDestruction) {
    {
        Dll lib(libPath);
        AnswerFn answer = nullptr;
        lib.getFunction(answerName, answer);
        EXPECT_EQ(42, answer());
        EXPECT_EQ(reinterpret_cast<void*>(answer), lib.getFunction(answerName, true));
        EXPECT_TRUE(isLoaded());
    }
    EXPECT_FALSE(isLoaded());
}

// Each copy holds a load of its own: whichever goes first, the other keeps
// the library, and the last one takes it out of the process.
TEST(Dll, CopyHoldsItsOwnLoad) {
    auto original = std::make_unique<Dll>(libPath);
    {
        const Dll copy(*original);
        EXPECT_EQ(original->getPath(), copy.getPath());
        original.reset();
        ASSERT_TRUE(isLoaded());
        EXPECT_EQ(42, callAnswer(copy.getFunction(answerName, true)));
    }
    EXPECT_FALSE(isLoaded());
}

TEST(Dll, FunctionOutlivesItsDll) {
    {
        auto lib = std::make_unique<Dll>(libPath);
        const DllFunction<void*> answer(*lib, answerName);
        lib.reset();
        ASSERT_TRUE(isLoaded());
        EXPECT_EQ(42, callAnswer(answer));
    }
    EXPECT_FALSE(isLoaded());
}

TEST(Dll, MissingSymbolIsNullWhenNotRequired) {
    const Dll lib(libPath);
    EXPECT_EQ(nullptr, lib.getFunction("no_such_function", false));
}

// A dlclose of the null handle would fail (or crash) and leave an error.
TEST(Dll, FreeLibraryOfNullLeavesTheLoaderAlone) {
    dlerror();
    Dll::freeLibrary(nullptr);
    EXPECT_EQ(nullptr, dlerror());
}

TEST(Dll, FailuresCarryTheLoaderText) {
    const testsupport::TempDir dir;
    const std::string missingLib = dir / "missing lib.so";
    const std::string lookupError = std::string("dlsym(") + libPath +
                                    ", no_such_function) failed. Error: " +
                                    dlsymErrorText("no_such_function");
    const Dll lib(libPath);
    void* fn = nullptr;
    const struct {
        const char* what;
        std::function<void()> call;
        std::string raw;
        std::string site;
    } cases[] = {
        {"missing library", [&] { Dll{missingLib}; },
         "dlopen(" + missingLib + ") failed. Error: " + dlopenErrorText(missingLib),
         "UnixDll.cpp at loadLibrary()"},
        {"required symbol", [&] { lib.getFunction("no_such_function", true); },
         lookupError, "UnixDll.cpp at getFunction()"},
        {"symbol into a pointer", [&] { lib.getFunction("no_such_function", fn); },
         lookupError, "UnixDll.cpp at getFunction()"},
        {"function object", [&] { DllFunction<void*>(lib, "no_such_function"); },
         lookupError, "UnixDll.cpp at getFunction()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Raised r = raisedBy(c.call);
        EXPECT_EQ(c.raw, r.raw);
        EXPECT_EQ(c.site, r.site);
    }
}

// A function object that failed to find its symbol gives back the load it
// made for itself.
TEST(Dll, FailedFunctionLeavesNoLoadBehind) {
    {
        const Dll lib(libPath);
        EXPECT_THROW(DllFunction<void*>(lib, "no_such_function"), std::runtime_error);
    }
    EXPECT_FALSE(isLoaded());
}
