/* The native methods of the output-forwarding tests' Java programs: an
 * abort() and a fatal signal inside native code, as a native library of an
 * application would have them.  The JNI names are spelt out (class
 * app.Native), so that no JDK header is needed to build this. */
#include <stdio.h>
#include <stdlib.h>

/* The line is still in the C library's buffer when the process aborts,
 * unless standard output is line-buffered, as on a terminal. */
__attribute__((visibility("default"))) void Java_app_Native_abortNow(void* env, void* cls) {
    (void)env;
    (void)cls;
    printf("native line before abort\n");
    abort();
}

__attribute__((visibility("default"))) void Java_app_Native_crashNow(void* env, void* cls) {
    (void)env;
    (void)cls;
    *(volatile int*)0 = 1;
}
