// Throws and catches, so that its unwind tables must lead from the throw
// to the handler: the binary checks of the macOS cross build read them in
// this program linked with and without chained fixups.
#include <cstdio>
#include <stdexcept>

namespace {

[[noreturn]] __attribute__((noinline)) void fail(const char* what) {
    throw std::runtime_error(what);
}

} // namespace

int main(int argc, char** argv) {
    try {
        fail(argc > 1 ? argv[1] : "caught");
    } catch (const std::exception& e) {
        std::puts(e.what());
        return 0;
    }
}
