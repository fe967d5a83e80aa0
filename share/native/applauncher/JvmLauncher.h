// The launch request of one Java application, and the hand-off to the
// runtime's JLI_Launch.
//
// A `Jvm` holds the launcher library path, the JVM command line (element 0
// the program name) and the environment variables to set before the JVM
// starts.  `initFromConfigFile` appends what a macro-expanded configuration
// says, in the fixed order: module path, class path, splash, JVM options,
// the application-path property, main module, main class, main JAR,
// application arguments.  `launch` packs it into one flat block, loads the
// library, sets the variables and calls JLI_Launch; a non-zero result is the
// VtError "Failed to launch JVM".  A `Jvm` is never changed by a launch and
// can be launched again.
//
// The block is the record `JvmlLauncherData` followed, without any gap or
// alignment, by the path, the argument array (null-terminated), the
// arguments, the name array, the names, the value array and the values,
// every string with its NUL.  Its pointer arrays may therefore sit at any
// byte address.  Sizes cross the interface as int, so a block that would
// reach 2^31 bytes is refused rather than described with a wrapped size.
#ifndef JVMLAUNCHER_H
#define JVMLAUNCHER_H

#include <cstddef>
#include <string>
#include <utility>

#include "CfgFile.h"
#include "tstrings.h"

extern "C" {

typedef void* JvmlLauncherHandle;

struct JvmlLauncherData {
    char* jliLibPath;
    int jliLaunchArgc;
    int envVarCount;
    char** jliLaunchArgv;
    char** envVarNames;
    char** envVarValues;
};

struct JvmlLauncherAPI {
    void (*closeHandle)(JvmlLauncherHandle h);
    int (*getJvmlLauncherDataSize)(JvmlLauncherHandle h);
    JvmlLauncherData* (*initJvmlLauncherData)(JvmlLauncherHandle h, void* ptr,
                                              int bufferSize);
};

JvmlLauncherAPI* jvmLauncherGetAPI(void);
JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(JvmlLauncherAPI* api,
                                                    JvmlLauncherHandle h,
                                                    int* size);
int jvmLauncherStartJvm(JvmlLauncherData* jvmArgs, void* JLI_Launch);
void jvmLauncherLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // extern "C"

class Jvm {
public:
    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    void setPath(const std::string& path) { jvmPath = path; }
    Jvm& addArgument(const std::string& value) {
        args.push_back(value);
        return *this;
    }
    Jvm& addArgument(std::string&& value) {
        args.push_back(std::move(value));
        return *this;
    }
    void addEnvVariable(const std::string& name, const std::string& value) {
        envVarNames.push_back(name);
        envVarValues.push_back(value);
    }

    Jvm& initFromConfigFile(const CfgFile& cfgFile);

    // Where initFromConfigFile put the application-path property: the
    // configuration's JVM options end just before it.
    size_t getAppPathIndex() const { return appPathIndex; }
    // Puts `values` in front of argument `at` (the end for `at` past it).
    void insertArguments(size_t at, const tstring_array& values);

    bool isWithSplash() const;
    void setEnvVariables();

    void launch();
    // The launch with the launch-data functions of `table`; `launch()` uses
    // the module's own table.
    void launch(JvmlLauncherAPI* table);
    JvmlLauncherHandle exportLauncher() const;

    const std::string& getPath() const { return jvmPath; }
    const tstring_array& getArgs() const { return args; }
    const tstring_array& getEnvVarNames() const { return envVarNames; }
    const tstring_array& getEnvVarValues() const { return envVarValues; }

private:
    std::string jvmPath;
    tstring_array args;
    tstring_array envVarNames;
    tstring_array envVarValues;
    size_t appPathIndex = 0;
};

// The arithmetic of the counting pass: `size` grown by `count` pieces of
// `unit` bytes each.  Raises when the result would reach 2^31 bytes.
size_t addToJvmlLauncherDataSize(size_t size, size_t count, size_t unit);

#endif
