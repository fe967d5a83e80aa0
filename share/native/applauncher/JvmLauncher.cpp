#include "JvmLauncher.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "CfgKeys.h"
#include "Dll.h"
#include "FileUtils.h"
#include "Logger.h"
#include "SysInfo.h"
#include "VtError.h"

namespace {

typedef int JliLaunchFunc(int argc, char** argv, int jargc, const char** jargv,
                          int appclassc, const char** appclassv,
                          const char* fullversion, const char* dotversion,
                          const char* pname, const char* lname,
                          unsigned char javaargs, unsigned char cpwildcard,
                          unsigned char javaw, int ergo);

// The pointer arrays of a block may begin at any byte, so their slots are
// written and read as bytes: a char** access there would be misaligned.
void storePointer(char* array, size_t index, const char* value) {
    std::memcpy(array + index * sizeof value, &value, sizeof value);
}

char* loadPointer(char** array, int index) {
    char* value;
    std::memcpy(&value, reinterpret_cast<const char*>(array) +
                            static_cast<size_t>(index) * sizeof value,
                sizeof value);
    return value;
}

// Lays out the body of one block, piece after piece.  Without a base it
// only counts, so the counting pass and the filling pass run the same code
// and cannot disagree on the size.
class BlockCursor {
public:
    explicit BlockCursor(char* base) : base(base), used(sizeof(JvmlLauncherData)) {}

    size_t size() const { return used; }

    // Where the next `count` pieces of `unit` bytes go; null when counting.
    char* take(size_t count, size_t unit) {
        char* at = base ? base + used : nullptr;
        used = addToJvmlLauncherDataSize(used, count, unit);
        return at;
    }

    char* copyString(const std::string& s) {
        char* at = take(1, s.size() + 1);
        if (at) {
            std::memcpy(at, s.c_str(), s.size() + 1);
        }
        return at;
    }

    // The pointer array for `items`, then the strings it points to.
    char* copyStrings(const tstring_array& items, bool nullTerminated) {
        char* array = take(items.size() + (nullTerminated ? 1 : 0), sizeof(char*));
        for (size_t i = 0; i != items.size(); ++i) {
            char* copy = copyString(items[i]);
            if (array) {
                storePointer(array, i, copy);
            }
        }
        if (array && nullTerminated) {
            storePointer(array, items.size(), nullptr);
        }
        return array;
    }

private:
    char* base;
    size_t used;
};

// A copy of a Jvm's launch data, seen from outside only as a handle.
class JliLaunchData {
public:
    explicit JliLaunchData(const Jvm& jvm)
        : jliLibPath(jvm.getPath()), args(jvm.getArgs()),
          envVarNames(jvm.getEnvVarNames()), envVarValues(jvm.getEnvVarValues()) {}
    JliLaunchData(const JliLaunchData&) = delete;
    JliLaunchData& operator=(const JliLaunchData&) = delete;

    // The size of the block; fills it at `buffer` when that is not null.
    int initJvmlLauncherData(JvmlLauncherData* buffer) const {
        BlockCursor cursor(reinterpret_cast<char*>(buffer));
        char* path = cursor.copyString(jliLibPath);
        char* argv = cursor.copyStrings(args, true);
        char* names = cursor.copyStrings(envVarNames, false);
        char* values = cursor.copyStrings(envVarValues, false);
        const int size = static_cast<int>(cursor.size());
        if (buffer) {
            buffer->jliLibPath = path;
            buffer->jliLaunchArgc = static_cast<int>(args.size());
            buffer->envVarCount = static_cast<int>(envVarNames.size());
            buffer->jliLaunchArgv = reinterpret_cast<char**>(argv);
            buffer->envVarNames = reinterpret_cast<char**>(names);
            buffer->envVarValues = reinterpret_cast<char**>(values);
            VT_LOG_TRACE("Initialized " << size << " bytes at "
                                        << static_cast<void*>(buffer) << " address");
        } else {
            VT_LOG_TRACE("Need " << size << " bytes for JvmlLauncherData buffer");
        }
        return size;
    }

private:
    std::string jliLibPath;
    tstring_array args;
    tstring_array envVarNames;
    tstring_array envVarValues;
};

JliLaunchData& launchData(JvmlLauncherHandle h) {
    return *static_cast<JliLaunchData*>(h);
}

void closeHandle(JvmlLauncherHandle h) { delete static_cast<JliLaunchData*>(h); }

int getJvmlLauncherDataSize(JvmlLauncherHandle h) {
    try {
        return launchData(h).initJvmlLauncherData(nullptr);
    } catch (const std::runtime_error& e) {
        reportError(VT_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(VT_SOURCE_POS);
    }
    return -1;
}

JvmlLauncherData* initJvmlLauncherData(JvmlLauncherHandle h, void* ptr,
                                       int bufferSize) {
    try {
        const JliLaunchData& data = launchData(h);
        if (data.initJvmlLauncherData(nullptr) <= bufferSize) {
            JvmlLauncherData* block = static_cast<JvmlLauncherData*>(ptr);
            data.initJvmlLauncherData(block);
            return block;
        }
    } catch (const std::runtime_error& e) {
        reportError(VT_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(VT_SOURCE_POS);
    }
    return nullptr;
}

JvmlLauncherAPI api = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

struct FreeBlock {
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};

bool isDebugOn() {
    const char* debug = std::getenv("VANTREL_DEBUG");
    return debug && std::strcmp(debug, "true") == 0;
}

} // namespace

size_t addToJvmlLauncherDataSize(size_t size, size_t count, size_t unit) {
    const size_t limit = INT_MAX;
    if (size > limit || (unit != 0 && count > (limit - size) / unit)) {
        VT_THROW("JvmlLauncherData buffer size exceeds the 2147483647 bytes limit");
    }
    return size + count * unit;
}

Jvm::Jvm() { VT_LOG_TRACE("Jvm(" << this << ")::Jvm()"); }

// A failure to log ends the process here: the destructor is noexcept.
Jvm::~Jvm() { VT_LOG_TRACE("Jvm(" << this << ")::~Jvm()"); }

Jvm& Jvm::initFromConfigFile(const CfgFile& cfgFile) {
    using CfgKeys::find;
    const CfgFile::Property* const modulePath = find(cfgFile, CfgKeys::modulePath);
    const CfgFile::Property* const javaOptions = find(cfgFile, CfgKeys::javaOptions);
    const CfgFile::Property* const arguments = find(cfgFile, CfgKeys::arguments);

    // Room for every argument below, so that the array grows once.
    size_t count = args.size() + 10;
    count += modulePath ? 2 * modulePath->second.size() : 0;
    count += javaOptions ? javaOptions->second.size() : 0;
    count += arguments ? arguments->second.size() : 0;
    args.reserve(count);

    if (const CfgFile::Property* p = modulePath) {
        for (const std::string& value : p->second) {
            addArgument("--module-path").addArgument(value);
        }
    }
    if (const CfgFile::Property* p = find(cfgFile, CfgKeys::classPath)) {
        addArgument("-classpath").addArgument(CfgFile::asPathList(*p));
    }
    if (const CfgFile::Property* p = find(cfgFile, CfgKeys::splash)) {
        const std::string splash = CfgFile::asString(*p);
        if (FileUtils::isFileExists(splash)) {
            addArgument("-splash:" + splash);
        } else {
            VT_LOG_WARNING("Splash property ignored. File \"" << splash
                                                              << "\" not found");
        }
    }
    if (const CfgFile::Property* p = javaOptions) {
        for (const std::string& value : p->second) {
            addArgument(value);
        }
    }
    appPathIndex = args.size();
    addArgument("-Dvantrel.app-path=" + SysInfo::getProcessModulePath());
    if (const CfgFile::Property* p = find(cfgFile, CfgKeys::mainModule)) {
        addArgument("-m").addArgument(CfgFile::asString(*p));
    }
    if (const CfgFile::Property* p = find(cfgFile, CfgKeys::mainClass)) {
        addArgument(CfgFile::asString(*p));
    }
    if (const CfgFile::Property* p = find(cfgFile, CfgKeys::mainJar)) {
        addArgument("-jar").addArgument(CfgFile::asString(*p));
    }
    if (const CfgFile::Property* p = arguments) {
        for (const std::string& value : p->second) {
            addArgument(value);
        }
    }
    return *this;
}

void Jvm::insertArguments(size_t at, const tstring_array& values) {
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(std::min(at, args.size())),
                values.begin(), values.end());
    if (at <= appPathIndex) {
        appPathIndex += values.size();
    }
}

bool Jvm::isWithSplash() const {
    for (const std::string& arg : args) {
        if (tstrings::startsWith(arg, "-splash:")) {
            return true;
        }
    }
    return false;
}

void Jvm::setEnvVariables() {
    for (size_t i = 0; i != envVarNames.size(); ++i) {
        SysInfo::setEnvVariable(envVarNames.at(i), envVarValues.at(i));
    }
}

JvmlLauncherHandle Jvm::exportLauncher() const { return new JliLaunchData(*this); }

namespace {

DllFunction<void*> findJliLaunch(const std::string& jvmPath) {
    const Dll lib{tstrings::any(jvmPath)};
    return DllFunction<void*>(lib, tstrings::any("JLI_Launch"));
}

} // namespace

void Jvm::launch() { launch(&api); }

void Jvm::launch(JvmlLauncherAPI* table) {
    const std::unique_ptr<JvmlLauncherData, FreeBlock> data(
        jvmLauncherCreateJvmlLauncherData(table, exportLauncher(), nullptr));
    if (!data) {
        // The reason is logged; the runtime never sees a missing block.
        VT_THROW("Failed to create JVM launch data");
    }
    VT_LOG_TRACE("JVM library: \"" << jvmPath << "\"");
    // The function keeps a load of the library of its own, released after
    // the call; the first load ends before it.
    const DllFunction<void*> jliLaunch = findJliLaunch(jvmPath);
    if (jvmLauncherStartJvm(data.get(), jliLaunch) != 0) {
        VT_THROW("Failed to launch JVM");
    }
}

extern "C" {

JvmlLauncherAPI* jvmLauncherGetAPI(void) { return &api; }

JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(JvmlLauncherAPI* table,
                                                    JvmlLauncherHandle h,
                                                    int* size) {
    if (!h) {
        return nullptr;
    }
    JvmlLauncherData* result = nullptr;
    const int dataSize = table->getJvmlLauncherDataSize(h);
    if (dataSize > 0) {
        void* block = std::malloc(static_cast<size_t>(dataSize));
        if (!block) {
            jvmLauncherLog("%s", std::strerror(errno));
        } else {
            result = table->initJvmlLauncherData(h, block, dataSize);
            if (!result) {
                std::free(block);
            } else if (size) {
                *size = dataSize;
            }
        }
    }
    table->closeHandle(h);
    return result;
}

int jvmLauncherStartJvm(JvmlLauncherData* jvmArgs, void* jliLaunch) {
    // A launch without debug output looks the switch up once here rather
    // than once a line; with it on, jvmLauncherLog still reads it for each
    // line, as its contract says.
    if (isDebugOn()) {
        jvmLauncherLog("jli lib: [%s]", jvmArgs->jliLibPath);
        for (int i = 0; i < jvmArgs->jliLaunchArgc; ++i) {
            jvmLauncherLog("jli arg[%d]: [%s]", i, loadPointer(jvmArgs->jliLaunchArgv, i));
        }
        for (int i = 0; i < jvmArgs->envVarCount; ++i) {
            jvmLauncherLog("env var[%d]: %s=[%s]", i, loadPointer(jvmArgs->envVarNames, i),
                           loadPointer(jvmArgs->envVarValues, i));
        }
    }
    if (jvmArgs->envVarCount > 0) {
        for (int i = 0; i < jvmArgs->envVarCount; ++i) {
            if (::setenv(loadPointer(jvmArgs->envVarNames, i),
                         loadPointer(jvmArgs->envVarValues, i), 1) != 0) {
                jvmLauncherLog("setenv(%d) failed", i);
            }
        }
    }
    JliLaunchFunc* const launch = reinterpret_cast<JliLaunchFunc*>(jliLaunch);
    return launch(jvmArgs->jliLaunchArgc, jvmArgs->jliLaunchArgv, 0, nullptr, 0,
                  nullptr, "", "", "java", "java", 0, 0, 0, 0);
}

void jvmLauncherLog(const char* format, ...) {
    if (!isDebugOn()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // extern "C"
