/* A C function with a cleanup, compiled with -fexceptions: its personality
 * routine is the system's (___gcc_personality_v0 of libSystem), an import
 * that dyld binds (through its bind opcodes, or chained fixups), where a
 * C++ program's comes from the libc++abi inside the binary. */
#include <stdio.h>

static void say(const char** what) {
    puts(*what);
}

static void step(const char* what) {
    puts(what);
}

/* Called through a pointer the compiler cannot see through, so that it
 * may unwind and the cleanup needs a landing pad. */
static void (*volatile stepper)(const char*) = step;

int main(int argc, char** argv) {
    __attribute__((cleanup(say), unused)) const char* done = "done";
    stepper(argc > 1 ? argv[1] : "cleanup");
    return 0;
}
