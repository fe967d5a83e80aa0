/*
 * Checks the configuration model: names as map keys, replacing and reading values, and macro
 * expansion. Text goes through parse into a CfgFile, or a value is set on an empty one, and the
 * results are read back through getProperties. Expansion returns a new model, so the tests look at
 * both the result and the source it came from. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CfgFile.h"
#include "VtError.h"

namespace {

CfgFile parse(const std::string& text) {
    // The result is returned by value, so the stream need not outlive this call.
    std::istringstream stream(text);
    return CfgFile::load(stream, "app.cfg");
}

// Returns a reference into cfg, which must outlive its use. A property that is absent makes at
// throw, so the test fails instead of comparing against an empty list.
const tstring_array& values(const CfgFile& cfg,
                            const CfgFile::SectionName& section,
                            const CfgFile::PropertyName& property) {
    return cfg.getProperties(section).at(property);
}

// The pair 0x7f and 0x80 settles the signedness: as signed char, 0x80 is -128 and would sort
// first. A prefix sorts before the longer name, so "a" < "ab".
TEST(CfgFileId, ComparesTheBytesOfTheNamesAsUnsigned) {
    const struct {
        const char* a;
        const char* b;
        bool less;
        bool equal;
    } cases[] = {
        {"a", "b", true, false},
        {"b", "a", false, false},
        {"a", "ab", true, false},
        {"ab", "a", false, false},
        {"\x7f", "\x80", true, false},
        {"\xff", "a", false, false},
        {"", "", false, true},
        {"", "a", true, false},
    };
    for (const auto& c : cases) {
        const CfgFile::PropertyName a(c.a);
        const CfgFile::PropertyName b(c.b);
        EXPECT_EQ(c.less, a < b) << c.a << " < " << c.b;
        EXPECT_EQ(c.equal, a == b) << c.a << " == " << c.b;
        EXPECT_EQ(!c.equal, a != b) << c.a << " != " << c.b;
    }
}

// The names looked up live in other buffers than the parsed text, so a comparison of pointers
// instead of characters would find nothing.
TEST(CfgFileId, IdsFromCopiesOfANameFindTheSameEntry) {
    const std::string section = "Application";
    const std::string property = "app.mainjar";
    const CfgFile cfg = parse("[Application]\napp.mainjar=a.jar\n");
    const CfgFile::Properties& app =
        cfg.getProperties(CfgFile::SectionName(section.c_str()));
    // Fatal on failure, because at below would throw for a missing entry.
    ASSERT_EQ(1u, app.count(CfgFile::PropertyName(property.c_str())));
    EXPECT_EQ(tstring_array{"a.jar"},
              app.at(CfgFile::PropertyName(property.c_str())));
}

TEST(CfgFileModel, AbsentSectionGivesTheOneEmptyMap) {
    const CfgFile cfg = parse("[Application]\napp.mainjar=a.jar\n");
    const CfgFile::Properties& first = cfg.getProperties(SectionName::ArgOptions);
    EXPECT_TRUE(first.empty());
    // Comparing addresses shows that two different absent sections share one map, not two equal
    // ones.
    EXPECT_EQ(&first, &cfg.getProperties(SectionName::JavaOptions));
}

// The two parsed values a and b give way to the single c, so setting replaces the list and does
// not append. The mainjar beside the new classpath must survive.
TEST(CfgFileModel, SetPropertyValueReplacesOrCreatesAndChains) {
    CfgFile cfg = parse(
        "[ArgOptions]\narguments=a\narguments=b\n"
        "[Application]\napp.mainjar=m.jar\n");
    CfgFile& same =
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                             {"c"})
            .setPropertyValue(SectionName::Application, PropertyName::classpath,
                              {"x", "y"})
            .setPropertyValue(SectionName::JavaOptions,
                              PropertyName::javaOptions, {"-X"});
    // The chain has to hand back the object itself; a copy would lose the later changes.
    EXPECT_EQ(&cfg, &same);
    EXPECT_EQ(tstring_array{"c"},
              values(cfg, SectionName::ArgOptions, PropertyName::arguments));
    EXPECT_EQ(tstring_array{"m.jar"},
              values(cfg, SectionName::Application, PropertyName::mainjar));
    EXPECT_EQ((tstring_array{"x", "y"}),
              values(cfg, SectionName::Application, PropertyName::classpath));
    EXPECT_EQ(1u, cfg.getProperties(SectionName::JavaOptions).size());
    EXPECT_EQ(tstring_array{"-X"}, values(cfg, SectionName::JavaOptions,
                                          PropertyName::javaOptions));
}

// The last value wins as a string, while the path list joins them all with a colon. Nothing is
// escaped or dropped: "a:b" and "" give "a:b:".
TEST(CfgFileModel, AsStringAndAsPathList) {
    const struct {
        tstring_array values;
        const char* last;
        const char* pathList;
    } cases[] = {
        {{"a", "b", "c"}, "c", "a:b:c"},
        {{"a"}, "a", "a"},
        {{"a:b", ""}, "", "a:b:"},
    };
    for (const auto& c : cases) {
        const CfgFile::Property property(PropertyName::classpath, c.values);
        EXPECT_EQ(c.last, CfgFile::asString(property));
        EXPECT_EQ(c.pathList, CfgFile::asPathList(property));
    }
    EXPECT_EQ("", CfgFile::asPathList(
                      CfgFile::Property(PropertyName::classpath, {})));
}

std::string expandOne(const CfgFile::Macros& macros, const std::string& value) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath,
                         {value});
    // The expanded model is a temporary that lives until the end of this full expression, long
    // enough for the string to be built. The dereference relies on the property having been set
    // just above.
    return CfgFile::asString(
        *cfg.expandMacros(macros)
             .getProperties(SectionName::Application)
             .find(PropertyName::classpath));
}

// Replacement text is searched again: "p/$A" becomes "p/x$B" and then "p/xy". In the second case
// "$B" turns into "$A2", where "$A" is found, giving "12". An empty macro name must be ignored,
// since it would match everywhere.
TEST(CfgFileMacros, ExpandsInPassesUntilNothingChanges) {
    const struct {
        CfgFile::Macros macros;
        std::string value;
        std::string expanded;
    } cases[] = {
        {{{"$A", "x$B"}, {"$B", "y"}}, "p/$A", "p/xy"},
        {{{"$A", "1"}, {"$B", "$A2"}}, "$B", "12"},
        {{{"$APPDIR", "/a"}, {"$BINDIR", "/b"}}, "$APPDIR/x:$BINDIR:$APPDIR",
         "/a/x:/b:/a"},
        {{{"$APPDIR", "/a"}}, "no macro here", "no macro here"},
        {{}, "$APPDIR/x", "$APPDIR/x"},
        {{{"$A", "/a"}}, "", ""},
        {{{"", "Z"}}, "abc", "abc"},
        {{{"", "Z"}, {"$A", "/a"}}, "$A/x", "/a/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expanded, expandOne(c.macros, c.value)) << c.value;
    }
}

TEST(CfgFileMacros, ExpandsEveryValueAndLeavesTheSourceAlone) {
    const std::string text =
        "[Application]\napp.classpath=$APPDIR/a.jar\napp.classpath=$BINDIR\n"
        "[JavaOptions]\njava-options=-Dhome=$ROOTDIR\n";
    const CfgFile source = parse(text);
    CfgFile expanded = source.expandMacros(
        {{"$APPDIR", "/app"}, {"$BINDIR", "/bin"}, {"$ROOTDIR", "/root"}});
    EXPECT_EQ((tstring_array{"/app/a.jar", "/bin"}),
              values(expanded, SectionName::Application,
                     PropertyName::classpath));
    EXPECT_EQ(tstring_array{"-Dhome=/root"},
              values(expanded, SectionName::JavaOptions,
                     PropertyName::javaOptions));

    // Changing the result afterwards shows that it shares no values with the source.
    expanded.setPropertyValue(SectionName::Application, PropertyName::classpath,
                              {"changed"});
    EXPECT_EQ((tstring_array{"$APPDIR/a.jar", "$BINDIR"}),
              values(source, SectionName::Application, PropertyName::classpath));
    EXPECT_EQ(tstring_array{"-Dhome=$ROOTDIR"},
              values(source, SectionName::JavaOptions,
                     PropertyName::javaOptions));
}

TEST(CfgFileMacros, LargeExpansionThatSettlesIsKept) {
    // 20 000 uses of a 200-byte directory make a value of about 4 MB.
    std::string value;
    for (int i = 0; i < 20000; ++i) {
        value += (i ? ":" : "") + std::string("$APPDIR/lib.jar");
    }
    const std::string dir(200, 'd');
    const std::string expanded = expandOne({{"$APPDIR", dir}}, value);
    // Each use yields 200 directory bytes, 8 for "/lib.jar" and 1 for the colon, which the first
    // use lacks: 20000 * 209 - 1 = 4179999.
    EXPECT_EQ(20000 * (dir.size() + 9) - 1, expanded.size());
    EXPECT_EQ(std::string::npos, expanded.find('$'));
}

// Growth and cycles must both end in an error. In the last case "$A" becomes "<$B>", then
// "<($A)>", and so on.
TEST(CfgFileMacros, ValueThatNeverSettlesIsAnError) {
    const CfgFile::Macros cases[] = {
        // Grows a little with every pass.
        {{"$APPDIR", "/x/$APPDIR/y"}},
        // Doubles with every pass.
        {{"$APPDIR", "/a"}, {"$ROOTDIR", "$ROOTDIR$ROOTDIR"}},
        // Two macros that bring each other back.
        {{"$A", "<$B>"}, {"$B", "($A)"}},
    };
    for (const CfgFile::Macros& macros : cases) {
        // The value names a looping macro of every case. The macro-free app.mainjar must not be
        // the one blamed.
        const CfgFile source = parse(
            "[Application]\napp.mainjar=main.jar\n"
            "[JavaOptions]\njava-options=-Dx=$APPDIR$ROOTDIR$A\n");
        try {
            // Reaching the next line means no exception came. The failure is not fatal, so the
            // remaining cases still run.
            source.expandMacros(macros);
            ADD_FAILURE() << "no error for " << macros.begin()->first;
        } catch (const VtError<std::runtime_error>& e) {
            EXPECT_STREQ(
                "Macros in the value of \"java-options\" property in "
                "[JavaOptions] section do not settle: a macro's text keeps "
                "bringing macro names back (for example a folder whose name "
                "contains a macro name)",
                e.rawMessage());
        }
    }
}

} // namespace
