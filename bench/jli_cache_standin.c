/* A runtime launcher library standing in for a JDK 25 in bench/startup_cache,
 * so that a launch through it measures the launcher's own work on the
 * start-up cache: a recording start gets its AOT configuration, the start
 * that creates the cache gets a file that begins as the runtime's does, and
 * every start returns 0 at once. */
#include <stdio.h>
#include <string.h>

static const char configurationOption[] = "-XX:AOTConfiguration=";
static const char cacheOption[] = "-XX:AOTCache=";
static const char createOption[] = "-XX:AOTMode=create";

/* The magic number of a static archive, little-endian, and room after it. */
static const unsigned char cacheStart[16] = {0xa2, 0xab, 0x0b, 0xf0};

static void writeFile(const char* path, const void* bytes, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f) {
        fwrite(bytes, 1, size, f);
        fclose(f);
    }
}

int JLI_Launch(int argc, char** argv, int jargc, const char** jargv,
               int appclassc, const char** appclassv, const char* fullversion,
               const char* dotversion, const char* pname, const char* lname,
               unsigned char javaargs, unsigned char cpwildcard,
               unsigned char javaw, int ergo) {
    (void)jargc; (void)jargv; (void)appclassc; (void)appclassv; (void)fullversion;
    (void)dotversion; (void)pname; (void)lname; (void)javaargs; (void)cpwildcard;
    (void)javaw; (void)ergo;
    const char* configuration = NULL;
    const char* cache = NULL;
    int create = 0;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], configurationOption, sizeof configurationOption - 1) == 0) {
            configuration = argv[i] + sizeof configurationOption - 1;
        } else if (strncmp(argv[i], cacheOption, sizeof cacheOption - 1) == 0) {
            cache = argv[i] + sizeof cacheOption - 1;
        } else if (strcmp(argv[i], createOption) == 0) {
            create = 1;
        }
    }
    if (create && cache) {
        writeFile(cache, cacheStart, sizeof cacheStart);
    } else if (configuration) {
        writeFile(configuration, "recorded\n", 9);
    }
    return 0;
}
