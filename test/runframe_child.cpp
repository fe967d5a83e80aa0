// Child program for the run-frame tests: runs one kind of work inside
// app::launch, so that the test sees the frame's real standard error stream
// and exit status.  After the frame it prints app::lastErrorMsg() on
// standard output, which must be empty by then.
#include <cstdio>
#include <cstring>
#include <new>

#include "app.h"
#include "runframe_work.h"

namespace {

struct Mode {
    const char* name;
    void (*fn)();
};

const Mode modes[] = {
    {"succeed", runframework::succeed},
    {"vterror", runframework::failWithVtError},
    {"runtime", runframework::failWithRuntimeError},
    {"int", runframework::failWithInt},
};

} // namespace

int main(int argc, char** argv) {
    for (const Mode& mode : modes) {
        if (argc == 2 && std::strcmp(argv[1], mode.name) == 0) {
            const int status = app::launch(std::nothrow, mode.fn, nullptr);
            std::printf("lastErrorMsg=[%s]\n", app::lastErrorMsg().c_str());
            return status;
        }
    }
    std::fprintf(stderr, "usage: runframe_child succeed|vterror|runtime|int\n");
    return 2;
}
