// The start-up cache's decisions, from memory: the setting, the runtime's
// version from its release file, the mechanism for a runtime and the JVM
// options, the class-path and module-path entries a key covers, and the
// bundle maker's option that writes the setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BundleCfg.h"
#include "BundleOptions.h"
#include "CfgFile.h"
#include "StartupCache.h"

using StartupCache::Mechanism;
using StartupCache::Setting;

namespace {

typedef std::vector<std::string> Strings;

TEST(StartupCache, SettingFromTheConfiguration) {
    const struct {
        const char* value;   // null: no property
        Setting setting;
        bool unknown;
    } cases[] = {
        {nullptr, Setting::Off, false},
        {"on", Setting::On, false},
        {"off", Setting::Off, false},
        {"class-data-archive", Setting::ClassDataArchive, false},
        {"On", Setting::Off, true},
        {"on\r", Setting::Off, true},
        {"", Setting::Off, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        CfgFile cfg;
        if (c.value) {
            cfg.setPropertyValue(SectionName::Application, PropertyName::startupcache,
                                 {"off", c.value});
        }
        bool unknown = !c.unknown;
        EXPECT_EQ(c.setting, StartupCache::settingOf(cfg, &unknown));
        EXPECT_EQ(c.unknown, unknown);
    }
}

TEST(StartupCache, VersionFromTheReleaseFile) {
    const struct {
        std::string release;
        std::string version;
        int feature;
    } cases[] = {
        {"IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"25.0.3\"\nOS_NAME=\"Linux\"\n",
         "25.0.3", 25},
        {"JAVA_VERSION=\"17.0.15\"", "17.0.15", 17},
        {"JAVA_VERSION=\"21\"\r\n", "21", 21},
        {"JAVA_VERSION=\"1.8.0_412\"\n", "1.8.0_412", 8},
        {"JAVA_RUNTIME_VERSION=\"25.0.3+9\"\n", "", 0},
        {" JAVA_VERSION=\"25\"\n", "", 0},
        {"JAVA_VERSION=\"ea\"\n", "ea", 0},
        {"JAVA_VERSION=\"99999999999999999999\"\n", "99999999999999999999", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(c.version, StartupCache::releaseVersion(c.release));
        EXPECT_EQ(c.feature, StartupCache::featureVersion(c.version));
    }
}

TEST(StartupCache, MechanismForTheRuntimeAndOptions) {
    const StartupCache::Runtime jdk25{"/jdk25", "25.0.3", true};
    const StartupCache::Runtime jdk21{"/jdk21", "21.0.2", true};
    const StartupCache::Runtime jlinked21{"/rt", "21.0.2", false};
    const StartupCache::Runtime jlinked25{"/rt", "25", false};
    const StartupCache::Runtime jdk11{"/jdk11", "11.0.2", true};
    const StartupCache::Runtime unknown{"/x", "", true};
    const struct {
        const char* name;
        Setting setting;
        StartupCache::Runtime runtime;
        Strings options;
        Mechanism mechanism;
        std::string why;
    } cases[] = {
        {"off", Setting::Off, jdk25, {}, Mechanism::None, "off"},
        {"25", Setting::On, jdk25, {"-Xmx1g"}, Mechanism::AotCache, ""},
        {"25 without a base archive", Setting::On, jlinked25, {}, Mechanism::AotCache, ""},
        {"25 asked for the archive", Setting::ClassDataArchive, jdk25, {},
         Mechanism::ClassDataArchive, ""},
        {"21", Setting::On, jdk21, {}, Mechanism::ClassDataArchive, ""},
        {"21 without a base archive", Setting::On, jlinked21, {}, Mechanism::None,
         "the runtime has no base archive (lib/server/classes.jsa)"},
        {"11", Setting::On, jdk11, {}, Mechanism::None, "the runtime is older than 17"},
        {"no version", Setting::On, unknown, {}, Mechanism::None,
         "the runtime's release file names no version"},
        {"-Xshare:off", Setting::On, jdk25, {"-Xmx1g", "-Xshare:off"}, Mechanism::None,
         "the JVM options choose class sharing themselves: -Xshare:off"},
        {"-Xshare:auto", Setting::On, jdk21, {"-Xshare:auto"}, Mechanism::None,
         "the JVM options choose class sharing themselves: -Xshare:auto"},
        {"an AOT option", Setting::On, jdk25, {"-XX:AOTCache=x.aot"}, Mechanism::None,
         "the JVM options choose class sharing themselves: -XX:AOTCache=x.aot"},
        {"an archive option", Setting::On, jdk21, {"-XX:SharedArchiveFile=a.jsa"},
         Mechanism::None,
         "the JVM options choose class sharing themselves: -XX:SharedArchiveFile=a.jsa"},
        {"ZGC", Setting::On, jdk25, {"-XX:+UseZGC"}, Mechanism::None,
         "a cache cannot serve the heap layout of -XX:+UseZGC"},
        {"no compressed oops", Setting::On, jdk21, {"-XX:-UseCompressedOops"},
         Mechanism::None, "a cache cannot serve the heap layout of -XX:-UseCompressedOops"},
        {"a huge heap", Setting::On, jdk25, {"-Xmx64g"}, Mechanism::None,
         "a cache cannot serve the heap layout of -Xmx64g"},
        {"a huge heap in bytes", Setting::On, jdk25, {"-XX:MaxHeapSize=40000000000"},
         Mechanism::None, "a cache cannot serve the heap layout of -XX:MaxHeapSize=40000000000"},
        {"a large heap that still fits", Setting::On, jdk25, {"-Xmx16g", "-Xmx31g"},
         Mechanism::AotCache, ""},
        {"G1 is fine", Setting::On, jdk21, {"-XX:+UseG1GC", "-XX:+UseSerialGC"},
         Mechanism::ClassDataArchive, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StartupCache::Choice choice = StartupCache::choose(c.setting, c.runtime, c.options);
        EXPECT_EQ(c.mechanism, choice.mechanism);
        EXPECT_EQ(c.why, choice.why);
    }
}

TEST(StartupCache, OptionsTheRuntimeKnows) {
    const StartupCache::Runtime jdk25{"/jdk25", "25.0.3", true};
    const StartupCache::Runtime jdk17{"/jdk17", "17.0.15", true};
    EXPECT_EQ((Strings{"-XX:AOTCache=/c/k.aot", "-Xlog:aot*=off", "-Xlog:cds*=off"}),
              StartupCache::useOptions(Mechanism::AotCache, jdk25, "/c/k.aot"));
    EXPECT_EQ((Strings{"-XX:SharedArchiveFile=/c/k.jsa", "-Xlog:cds*=off"}),
              StartupCache::useOptions(Mechanism::ClassDataArchive, jdk17, "/c/k.jsa"));
    EXPECT_EQ((Strings{"-XX:AOTMode=record", "-XX:AOTConfiguration=/c/t", "-Xlog:aot*=off",
                       "-Xlog:cds*=off", "-XX:+UnlockDiagnosticVMOptions",
                       "-XX:-DisplayVMOutput"}),
              StartupCache::recordOptions(Mechanism::AotCache, jdk25, "/c/t"));
    EXPECT_EQ((Strings{"-XX:ArchiveClassesAtExit=/c/t", "-Xlog:cds*=off",
                       "-XX:+UnlockDiagnosticVMOptions", "-XX:-DisplayVMOutput"}),
              StartupCache::recordOptions(Mechanism::ClassDataArchive, jdk17, "/c/t"));
}

TEST(StartupCache, PathEntriesOfTheOptions) {
    typedef std::vector<std::pair<std::string, bool>> Entries;
    const struct {
        Strings options;
        Entries entries;
    } cases[] = {
        {{"-classpath", "/a.jar:/b.jar", "-Dx", "Main"}, {{"/a.jar", false}, {"/b.jar", false}}},
        {{"--module-path", "/m1", "--module-path", "/m2", "-m", "mod/Main"},
         {{"/m1", true}, {"/m2", true}}},
        {{"-cp", "lib/*", "-p", "mods", "--class-path=x.jar", "--module-path=y"},
         {{"lib/*", false}, {"mods", true}, {"x.jar", false}, {"y", true}}},
        {{"-Xmx1g", "-jar", "/app.jar", "-cp"}, {{"/app.jar", false}}},
        {{"-classpath", "", "Main"}, {{"", false}}},
        {{"-classpath", "a::b", "Main"}, {{"a", false}, {"", false}, {"b", false}}},
    };
    for (const auto& c : cases) {
        Entries got;
        for (const StartupCache::PathEntry& e : StartupCache::pathEntries(c.options)) {
            got.emplace_back(e.path, e.modulePath);
        }
        EXPECT_EQ(c.entries, got);
    }
}

TEST(StartupCache, KeyNamesAreStableAndDiffer) {
    EXPECT_EQ(32u, StartupCache::keyName("a").size());
    EXPECT_EQ(StartupCache::keyName("a"), StartupCache::keyName("a"));
    EXPECT_NE(StartupCache::keyName("a"), StartupCache::keyName("b"));
    EXPECT_NE(StartupCache::keyName(""), StartupCache::keyName(std::string(1, '\0')));
}

TEST(StartupCache, TheBundleMakerWritesTheSetting) {
    const Strings base = {"--name", "X", "--identifier", "com.example.x", "--main-jar",
                          "x.jar", "--input", "in", "--runtime", "rt"};
    for (const char* value : {"on", "off", "class-data-archive"}) {
        Strings args = base;
        args.insert(args.end(), {"--startup-cache", value});
        const Outcome<BundleRequest> parsed = BundleOptions::parse(args);
        ASSERT_TRUE(parsed) << parsed.problem();
        const BundleRequest& request = *parsed;
        const std::string text = BundleCfg::text(request);
        EXPECT_NE(std::string::npos, text.find(std::string("\napp.startupcache=") + value + "\n"))
            << text;
        bool unknown = true;
        StartupCache::settingOf(BundleCfg::model(request), &unknown);
        EXPECT_FALSE(unknown);
    }
    Strings args = base;
    args.insert(args.end(), {"--startup-cache", "yes"});
    EXPECT_EQ("--startup-cache is \"yes\": give on, class-data-archive or off",
              BundleOptions::parse(args).problem());
    const Outcome<BundleRequest> plain = BundleOptions::parse(base);
    ASSERT_TRUE(plain) << plain.problem();
    EXPECT_EQ(std::string::npos, BundleCfg::text(*plain).find("startup"));
}

} // namespace
