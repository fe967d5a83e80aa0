// The command line of applauncher-bundle: a full one read into its request,
// the two forms of an option's value, --help and --version, and one table
// of command lines refused with the whole message that names the option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BundleOptions.h"
#include "TestScopes.h"

using testsupport::raisedMessage;

namespace {

typedef std::vector<std::string> Strings;

// A valid command line: the jar form, a runtime to copy.
Strings base() {
    return {"--name", "X", "--identifier", "com.example.x", "--main-jar", "x.jar",
            "--input", "in", "--runtime", "rt"};
}

Strings with(Strings args, const Strings& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// `args` without the option `name` and its value.
Strings without(Strings args, const std::string& name) {
    for (Strings::size_type i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    return args;
}

TEST(BundleOptions, ReadsEveryOptionInAnyOrder) {
    const BundleRequest r = BundleOptions::parse(
        {"--java-option", "-Dx=a b", "--name=My App", "--main-class", "app.Main",
         "--class-path", "lib/*", "--identifier", "com.example.my-app", "--input", "in",
         "--class-path=a.jar", "--module-path", "mods", "--java-option=--add-opens=a/b=c",
         "--argument", "", "--argument", "\xc3\xa9", "--splash", "s.png", "--package", "Pkg",
         "--version", "2.3.4", "--icon", "i.icns", "--no-runtime", "--runtime-path",
         "/Library/Java/x.jdk", "--launcher", "l", "--dest", "out", "--force"});
    EXPECT_EQ(BundleRequest::Make, r.action);
    EXPECT_EQ("My App", r.name);
    EXPECT_EQ(BundleRequest::MainClass, r.mainKind);
    EXPECT_EQ("app.Main", r.main);
    EXPECT_EQ(Strings({"lib/*", "a.jar"}), r.classPath);
    EXPECT_EQ(Strings({"mods"}), r.modulePath);
    EXPECT_EQ(Strings({"-Dx=a b", "--add-opens=a/b=c"}), r.javaOptions);
    EXPECT_EQ(Strings({"", "\xc3\xa9"}), r.arguments);
    EXPECT_EQ("in", r.input.value());
    EXPECT_EQ("s.png", r.splash.value());
    EXPECT_EQ("Pkg", r.packageName.value());
    EXPECT_EQ("com.example.my-app", r.identifier);
    EXPECT_EQ("2.3.4", r.version);
    EXPECT_EQ("i.icns", r.icon.value());
    EXPECT_FALSE(r.runtime);
    EXPECT_EQ("/Library/Java/x.jdk", r.runtimePath.value());
    EXPECT_EQ("l", r.launcher.value());
    EXPECT_EQ("out", r.dest);
    EXPECT_TRUE(r.force);

    const BundleRequest defaults = BundleOptions::parse(base());
    EXPECT_EQ("1.0", defaults.version);
    EXPECT_EQ(".", defaults.dest);
    EXPECT_FALSE(defaults.force);
    EXPECT_FALSE(defaults.launcher);
    EXPECT_EQ("rt", defaults.runtime.value());
}

TEST(BundleOptions, HelpAnywhereAndVersionAlone) {
    EXPECT_EQ(BundleRequest::ShowHelp, BundleOptions::parse({"--help"}).action);
    EXPECT_EQ(BundleRequest::ShowHelp, BundleOptions::parse(with(base(), {"--help"})).action);
    EXPECT_EQ(BundleRequest::ShowVersion, BundleOptions::parse({"--version"}).action);
    // Among other options --version is the bundle's, and needs its value.
    EXPECT_EQ("--version needs a value",
              raisedMessage([] { BundleOptions::parse(with(base(), {"--version"})); }));
}

TEST(BundleOptions, RefusesWhatTheBundleCannotCarry) {
    const struct {
        Strings args;
        std::string message;
    } cases[] = {
        {{}, "--name is required"},
        {with(base(), {"x"}),
         "unexpected argument \"x\": every value follows its option (see --help)"},
        {with(base(), {"--nmae", "X"}), "unknown option --nmae (see --help)"},
        {with(base(), {"--force=yes"}), "--force takes no value"},
        {with(base(), {"--name", "Y"}), "--name is given more than once"},
        {with(without(base(), "--name"), {"--name", "a/b"}),
         "--name \"a/b\" holds a slash: it names one folder and one file"},
        {with(without(base(), "--name"), {"--name", ".."}), "--name \"..\" cannot name a bundle"},
        {with(without(base(), "--name"), {"--name", "X\xe9"}),
         "--name \"X\xe9\" is not UTF-8 text, which Info.plist must hold"},
        {with(base(), {"--icon", "dir\xff/i\xff.icns"}),
         "--icon \"i\xff.icns\" is not UTF-8 text, which Info.plist must hold"},
        {with(without(base(), "--name"), {"--name", "X\x01"}),
         "--name holds the control character U+0001, which Info.plist cannot hold"},
        {with(without(base(), "--name"), {"--name", "X\x7f"}),
         "--name holds the control character U+007F, which Info.plist cannot hold"},
        {with(base(), {"--icon", "dir/i\x1b[31m.icns"}),
         "--icon holds the control character U+001B, which Info.plist cannot hold"},
        {with(without(base(), "--name"), {"--name", "X\n"}),
         "--name holds a line feed, which the launcher's configuration file cannot carry"},
        {with(base(), {"--java-option", "-Xmx1g\n-Xmx2g"}),
         "--java-option holds a line feed, which the launcher's configuration file cannot "
         "carry"},
        {with(base(), {"--argument", "a\rb"}),
         "--argument holds a carriage return, which the launcher's configuration file "
         "cannot carry"},
        {with(base(), {"--package", std::string("P\0kg", 4)}),
         "--package holds a NUL byte, which the launcher's configuration file cannot carry"},
        {with(without(base(), "--main-jar"), {"--main-jar", "../x.jar"}),
         "--main-jar \"../x.jar\" must be a relative path inside --input"},
        {with(without(base(), "--main-jar"), {"--main-jar", "/x.jar"}),
         "--main-jar \"/x.jar\" must be a relative path inside --input"},
        {without(base(), "--main-jar"),
         "one of --main-jar, --main-class and --main-module is required"},
        {with(base(), {"--main-module", "m"}),
         "--main-jar, --main-class and --main-module exclude one another"},
        {with(base(), {"--class-path", "a.jar"}),
         "--class-path goes with --main-class or --main-module: the JVM ignores the class "
         "path of a --main-jar application"},
        {with(without(base(), "--main-jar"), {"--main-class", "M", "--class-path", "a:b"}),
         "--class-path \"a:b\" holds a colon, which separates entries: give each entry its "
         "own --class-path"},
        {without(base(), "--input"), "--main-jar names a file in --input, which is not given"},
        {with(without(without(base(), "--input"), "--main-jar"),
              {"--main-module", "m", "--module-path", "mods"}),
         "--module-path names a file in --input, which is not given"},
        {with(base(), {"--splash", "../s.png"}),
         "--splash \"../s.png\" must be a relative path inside --input"},
        {without(base(), "--identifier"),
         "--identifier is required, a reverse-DNS name such as com.example.app"},
        {with(without(base(), "--identifier"), {"--identifier", "example"}),
         "--identifier \"example\" is not a reverse-DNS name of letters, digits and hyphens, "
         "such as com.example.app"},
        {with(without(base(), "--identifier"), {"--identifier", "com..x"}),
         "--identifier \"com..x\" is not a reverse-DNS name of letters, digits and hyphens, "
         "such as com.example.app"},
        {with(base(), {"--version", "1.0-beta"}),
         "--version \"1.0-beta\" must be one to three numbers separated by periods, such as "
         "1.2.3"},
        {with(base(), {"--version", "1.2.3.4"}),
         "--version \"1.2.3.4\" must be one to three numbers separated by periods, such as "
         "1.2.3"},
        {without(base(), "--runtime"),
         "--runtime DIR is required, or --no-runtime with --runtime-path"},
        {with(base(), {"--no-runtime"}), "--runtime and --no-runtime exclude one another"},
        {with(without(base(), "--runtime"), {"--no-runtime"}),
         "--no-runtime needs --runtime-path, the runtime the bundle starts with"},
        {with(base(), {"--runtime-path", "/r"}), "--runtime-path goes with --no-runtime"},
        {with(without(base(), "--runtime"), {"--no-runtime", "--runtime-path", "/r\n"}),
         "--runtime-path holds a line feed, which the launcher's configuration file cannot "
         "carry"},
        {with(base(), {"--dest"}), "--dest needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(c.message, raisedMessage([&] { BundleOptions::parse(c.args); }));
    }
}

} // namespace
