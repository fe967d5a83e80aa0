/* The least any launcher must do: load the runtime's launcher library,
 * look up JLI_Launch and call it with a ready command line.  The launch-cost
 * benchmark counts its instructions beside the launcher's.
 *
 *   reference_launch LIBRARY ARG0 [ARG...]
 */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*JliLaunchFn)(int, char**, int, const char**, int, const char**,
                           const char*, const char*, const char*, const char*,
                           unsigned char, unsigned char, unsigned char, int);

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: reference_launch LIBRARY ARG0 [ARG...]\n");
        return 1;
    }
    void* lib = dlopen(argv[1], RTLD_LAZY);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    JliLaunchFn launch = (JliLaunchFn)dlsym(lib, "JLI_Launch");
    if (!launch) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int rc = launch(argc - 2, argv + 2, 0, NULL, 0, NULL, "", "", "java",
                    "java", 0, 0, 0, 0);
    dlclose(lib);
    return rc == 0 ? 0 : 1;
}
