#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "JvmLauncher.h"
#include "TestScopes.h"

using testsupport::LogCapture;
using testsupport::ScopedEnv;

namespace {

const size_t R = sizeof(JvmlLauncherData);
const size_t P = sizeof(char*);

typedef std::vector<std::pair<std::string, std::string>> EnvVars;

struct JvmContent {
    std::string path;
    tstring_array args;
    EnvVars env;
};

void fill(Jvm& jvm, const JvmContent& content) {
    jvm.setPath(content.path);
    for (const std::string& arg : content.args) {
        jvm.addArgument(arg);
    }
    for (const auto& var : content.env) {
        jvm.addEnvVariable(var.first, var.second);
    }
}

// Slots of the pointer arrays may be unaligned; read them as bytes.
const char* slot(char** array, size_t index) {
    const char* value;
    std::memcpy(&value, reinterpret_cast<const char*>(array) + index * P, P);
    return value;
}

// Walks the block as the layout lays it out, piece after piece with no gap,
// and checks every pointer and every string on the way.
void expectLayout(const JvmlLauncherData* block, size_t size,
                  const JvmContent& content) {
    const char* base = reinterpret_cast<const char*>(block);
    size_t offset = R;
    auto expectString = [&](const char* at, const std::string& text) {
        EXPECT_EQ(base + offset, at);
        EXPECT_EQ(text, std::string(at, text.size()));
        EXPECT_EQ('\0', at[text.size()]);
        offset += text.size() + 1;
    };
    expectString(block->jliLibPath, content.path);

    ASSERT_EQ(static_cast<int>(content.args.size()), block->jliLaunchArgc);
    EXPECT_EQ(base + offset, reinterpret_cast<const char*>(block->jliLaunchArgv));
    offset += (content.args.size() + 1) * P;
    for (size_t i = 0; i != content.args.size(); ++i) {
        expectString(slot(block->jliLaunchArgv, i), content.args[i]);
    }
    EXPECT_EQ(nullptr, slot(block->jliLaunchArgv, content.args.size()));

    ASSERT_EQ(static_cast<int>(content.env.size()), block->envVarCount);
    EXPECT_EQ(base + offset, reinterpret_cast<const char*>(block->envVarNames));
    offset += content.env.size() * P;
    for (size_t i = 0; i != content.env.size(); ++i) {
        expectString(slot(block->envVarNames, i), content.env[i].first);
    }
    EXPECT_EQ(base + offset, reinterpret_cast<const char*>(block->envVarValues));
    offset += content.env.size() * P;
    for (size_t i = 0; i != content.env.size(); ++i) {
        expectString(slot(block->envVarValues, i), content.env[i].second);
    }
    EXPECT_EQ(size, offset);
}

TEST(LaunchData, BlockIsPackedWithoutGaps) {
    const struct {
        const char* name;
        JvmContent content;
        size_t size;
    } cases[] = {
        {"two arguments", {"L", {"a", "bc"}, {}}, R + 2 + 3 * P + 2 + 3},
        // The name array starts at an odd address, right behind "bc".
        {"one variable", {"L", {"a", "bc"}, {{"N", "v"}}},
         R + 2 + 3 * P + 2 + 3 + 2 * P + 2 + 2},
        {"nothing", {"", {}, {}}, R + 1 + P},
        {"odd strings",
         {"/rt/lib/libjli.dylib",
          {"prog", "", "two\nlines", "\xc3\xa9t\xc3\xa9"},
          {{"A", "1"}, {"BB", ""}}},
         R + 21 + 5 * P + (5 + 1 + 10 + 6) + 2 * P + (2 + 3) + 2 * P + (2 + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Jvm jvm;
        fill(jvm, c.content);
        int size = -7;
        JvmlLauncherData* block = jvmLauncherCreateJvmlLauncherData(
            jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(c.size, static_cast<size_t>(size));
        expectLayout(block, c.size, c.content);
        std::free(block);
    }
}

TEST(LaunchData, BufferMustHoldTheWholeBlock) {
    const JvmContent content = {"L", {"a", "bc"}, {{"N", "v"}}};
    Jvm jvm;
    fill(jvm, content);
    JvmlLauncherAPI* api = jvmLauncherGetAPI();
    const struct {
        int extra;
        bool fills;
    } cases[] = {{-1, false}, {0, true}, {16, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        JvmlLauncherHandle h = jvm.exportLauncher();
        const int size = api->getJvmlLauncherDataSize(h);
        const size_t allocated = static_cast<size_t>(size) + 16;
        char* buffer = static_cast<char*>(std::malloc(allocated));
        std::memset(buffer, 0xa5, allocated);
        JvmlLauncherData* block = api->initJvmlLauncherData(h, buffer, size + c.extra);
        api->closeHandle(h);
        if (c.fills) {
            EXPECT_EQ(static_cast<void*>(buffer), block);
            expectLayout(block, static_cast<size_t>(size), content);
        } else {
            EXPECT_EQ(nullptr, block);
        }
        const size_t untouchedFrom = c.fills ? static_cast<size_t>(size) : 0;
        for (size_t i = untouchedFrom; i != allocated; ++i) {
            ASSERT_EQ('\xa5', buffer[i]) << "byte " << i;
        }
        std::free(buffer);
    }
}

TEST(LaunchData, TracesTheSizeItNeedsAndFills) {
    Jvm jvm;
    fill(jvm, {"L", {"a", "bc"}, {}});
    LogCapture log;
    int size = 0;
    JvmlLauncherData* block = jvmLauncherCreateJvmlLauncherData(
        jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
    ASSERT_NE(nullptr, block);
    const std::string need =
        "Need " + std::to_string(size) + " bytes for JvmlLauncherData buffer";
    const std::vector<std::string> expected = {
        need, need,
        (tstrings::any() << "Initialized " << size << " bytes at "
                         << static_cast<void*>(block) << " address")
            .str()};
    EXPECT_EQ(expected, log.messages("TRACE"));
    std::free(block);
}

// A table whose steps can fail and whose closeHandle is counted.
int closeCalls = 0;
void countedClose(JvmlLauncherHandle h) {
    ++closeCalls;
    jvmLauncherGetAPI()->closeHandle(h);
}
int sizeFails(JvmlLauncherHandle) { return -1; }
int sizeZero(JvmlLauncherHandle) { return 0; }
JvmlLauncherData* initFails(JvmlLauncherHandle, void*, int) { return nullptr; }

TEST(LaunchData, CreateAlwaysConsumesTheHandle) {
    JvmlLauncherAPI* real = jvmLauncherGetAPI();
    const struct {
        const char* name;
        JvmlLauncherAPI table;
        bool nullHandle;
        bool block;
        int closes;
    } cases[] = {
        {"block made", {countedClose, real->getJvmlLauncherDataSize, real->initJvmlLauncherData}, false, true, 1},
        {"size fails", {countedClose, sizeFails, real->initJvmlLauncherData}, false, false, 1},
        {"size zero", {countedClose, sizeZero, real->initJvmlLauncherData}, false, false, 1},
        {"fill fails", {countedClose, real->getJvmlLauncherDataSize, initFails}, false, false, 1},
        {"null handle", {countedClose, real->getJvmlLauncherDataSize, real->initJvmlLauncherData}, true, false, 0},
    };
    Jvm jvm;
    fill(jvm, {"L", {"a"}, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closeCalls = 0;
        JvmlLauncherAPI table = c.table;
        int size = 777;
        JvmlLauncherData* block = jvmLauncherCreateJvmlLauncherData(
            &table, c.nullHandle ? nullptr : jvm.exportLauncher(), &size);
        EXPECT_EQ(c.block, block != nullptr);
        EXPECT_EQ(c.block ? static_cast<int>(R + 2 + 2 * P + 2) : 777, size);
        EXPECT_EQ(c.closes, closeCalls);
        std::free(block);
    }
}

TEST(LaunchData, LaunchStopsWhenNoBlockIsMade) {
    JvmlLauncherAPI table = {countedClose, sizeFails,
                             jvmLauncherGetAPI()->initJvmlLauncherData};
    Jvm jvm;
    // A library that cannot load: reaching the loader would say so instead.
    fill(jvm, {"/nonexistent/libjli.dylib", {"prog"}, {}});
    closeCalls = 0;
    EXPECT_EQ("Failed to create JVM launch data",
              testsupport::raisedMessage([&] { jvm.launch(&table); }));
    EXPECT_EQ(1, closeCalls);
}

TEST(LaunchData, SizeStaysBelowTwoGigabytes) {
    const size_t limit = INT_MAX;
    const struct {
        size_t size;
        size_t count;
        size_t unit;
        size_t result;  // 0: refused
    } cases[] = {
        {R, 1, 2, R + 2},
        {R, 3, P, R + 3 * P},
        {limit - 1, 1, 1, limit},
        {limit, 0, P, limit},
        {limit, 1, 1, 0},
        {R, (limit - R) / P + 1, P, 0},
        // count * unit wraps around in size_t to a small number.
        {R, SIZE_MAX / P + 1, P, 0},
        {SIZE_MAX - 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " + " << c.count << " * " << c.unit);
        if (c.result) {
            EXPECT_EQ(c.result, addToJvmlLauncherDataSize(c.size, c.count, c.unit));
        } else {
            EXPECT_EQ("JvmlLauncherData buffer size exceeds the 2147483647 bytes limit",
                      testsupport::raisedMessage(
                          [&] { addToJvmlLauncherDataSize(c.size, c.count, c.unit); }));
        }
    }
}

TEST(LaunchData, LogPrintsOnlyWhenDebugIsExactlyTrue) {
    const struct {
        std::optional<std::string> debug;
        const char* printed;
    } cases[] = {
        {std::nullopt, ""}, {std::string(""), ""},      {std::string("TRUE"), ""},
        {std::string("true "), ""}, {std::string("1"), ""},
        {std::string("true"), "x=1 [y z]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug ? "'" + *c.debug + "'" : "unset");
        ScopedEnv env({{"VANTREL_DEBUG", c.debug}});
        EXPECT_EQ(c.printed, testsupport::captureStderr(
                                 [] { jvmLauncherLog("x=%d [%s]", 1, "y z"); }));
    }
}

} // namespace
