// The command line of applauncher-bundle: a full one read into its request,
// the two forms of an option's value, --help and --version, and one table
// of command lines refused with the whole message that names the option;
// the words of argument files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/ArgFile.h"
#include "BundleOptions.h"

namespace {

typedef std::vector<std::string> Strings;

// A valid command line: the jar form, a runtime to copy.
Strings base() {
    return {"--name", "X", "--identifier", "com.example.x", "--main-jar", "x.jar",
            "--input", "in", "--runtime", "rt"};
}

// The request of a command line that is to be read.
BundleRequest parsed(const Strings& args) {
    Outcome<BundleRequest> request = BundleOptions::parse(args);
    EXPECT_TRUE(request) << request.problem();
    return request ? std::move(*request) : BundleRequest();
}

// Why a command line is refused, or "<no error>".
std::string refusal(const Strings& args) {
    const Outcome<BundleRequest> request = BundleOptions::parse(args);
    return request ? "<no error>" : request.problem();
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
    const BundleRequest r = parsed(
        {"--java-option", "-Dx=a b", "--name=My App", "--main-class", "app.Main",
         "--class-path", "lib/*", "--identifier", "com.example.my-app", "--input", "in",
         "--class-path=a.jar", "--module-path", "mods", "--java-option=--add-opens=a/b=c",
         "--argument", "", "--argument", "\xc3\xa9", "--splash", "s.png", "--package", "Pkg",
         "--app-version", "2.3.4", "--icon", "i.icns", "--no-runtime", "--runtime-path",
         "/Library/Java/x.jdk", "--launcher", "l", "--dest", "out", "--force",
         "--build-version", "2.3.4-beta (77)", "--copy-links", "--display-name=--force",
         "--copyright", "\xc2\xa9 2026 Example", "--category",
         "public.app-category.developer-tools", "--url-scheme", "x-my.app+1",
         "--url-scheme", "other", "--environment", "PATH=/opt/bin:/usr/bin",
         "--environment", "EMPTY=", "--info-plist", "extra.plist",
         "--java-option", "--enable-preview", "--sign", "-", "--no-hardened", "--page-size=4096"});
    EXPECT_EQ(BundleRequest::Make, r.action);
    EXPECT_EQ("My App", r.name);
    EXPECT_EQ(BundleRequest::MainClass, r.mainKind);
    EXPECT_EQ("app.Main", r.main);
    EXPECT_EQ(Strings({"lib/*", "a.jar"}), r.classPath);
    EXPECT_EQ(Strings({"mods"}), r.modulePath);
    // A value may start with dashes, as long as it is none of the tool's
    // options.
    EXPECT_EQ(Strings({"-Dx=a b", "--add-opens=a/b=c", "--enable-preview"}), r.javaOptions);
    EXPECT_EQ(Strings({"", "\xc3\xa9"}), r.arguments);
    EXPECT_EQ("in", r.input.value());
    EXPECT_EQ("s.png", r.splash.value());
    EXPECT_EQ("Pkg", r.packageName.value());
    EXPECT_EQ("com.example.my-app", r.identifier);
    EXPECT_EQ("2.3.4", r.version);
    EXPECT_EQ("2.3.4-beta (77)", r.buildVersion);
    EXPECT_EQ("i.icns", r.icon.value());
    EXPECT_EQ("--force", r.displayName.value());
    EXPECT_EQ("\xc2\xa9 2026 Example", r.copyright.value());
    EXPECT_EQ("public.app-category.developer-tools", r.category.value());
    EXPECT_EQ(Strings({"x-my.app+1", "other"}), r.urlSchemes);
    EXPECT_EQ(Environment({{"PATH", "/opt/bin:/usr/bin"}, {"EMPTY", ""}}), r.environment);
    EXPECT_EQ("extra.plist", r.infoPlist.value());
    EXPECT_TRUE(r.copyLinks);
    EXPECT_FALSE(r.runtime);
    EXPECT_EQ("/Library/Java/x.jdk", r.runtimePath.value());
    EXPECT_EQ("l", r.launcher.value());
    EXPECT_EQ("out", r.dest);
    EXPECT_TRUE(r.force);
    EXPECT_EQ("-", r.signing.sign.value());
    EXPECT_FALSE(r.signing.hardenedBundle);
    EXPECT_EQ(12, r.signing.pageShift.value());

    const BundleRequest defaults = parsed(base());
    EXPECT_EQ("1.0", defaults.version);
    EXPECT_EQ("1.0", defaults.buildVersion);
    EXPECT_FALSE(defaults.copyLinks);
    EXPECT_EQ(".", defaults.dest);
    EXPECT_FALSE(defaults.force);
    EXPECT_FALSE(defaults.launcher);
    EXPECT_EQ("rt", defaults.runtime.value());
    EXPECT_FALSE(defaults.signing.given());
    EXPECT_TRUE(defaults.signing.hardenedBundle);
    EXPECT_FALSE(defaults.signing.pageShift);
    // The build defaults to the version given.
    EXPECT_EQ("3.1", parsed(with(base(), {"--app-version", "3.1"})).buildVersion);
}

TEST(BundleOptions, MainJarOutsideTheInputIsCopied) {
    const struct {
        Strings args;
        std::string main;
        std::optional<std::string> file;
    } cases[] = {
        {base(), "x.jar", std::nullopt},
        {with(without(base(), "--main-jar"), {"--main-jar", "/dist/my app.jar"}), "my app.jar",
         "/dist/my app.jar"},
        // Without --input, from the current folder.
        {with(without(without(base(), "--input"), "--main-jar"), {"--main-jar", "target/a.jar"}),
         "a.jar", "target/a.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BundleRequest r = parsed(c.args);
        EXPECT_EQ(c.main, r.main);
        EXPECT_EQ(c.file, r.mainJarFile);
    }
}

TEST(BundleOptions, HelpAndVersionAnywhereNoArgumentsIsAUsageError) {
    for (const Strings& args : {Strings{"--help"}, Strings{"-h"}, with(base(), {"-h"}),
                                with(base(), {"--help", "--version"})}) {
        EXPECT_EQ(BundleRequest::ShowHelp, parsed(args).action);
    }
    EXPECT_EQ(BundleRequest::ShowVersion, parsed({"--version"}).action);
    EXPECT_EQ(BundleRequest::ShowVersion, parsed(with(base(), {"--version"})).action);
    EXPECT_EQ(BundleRequest::UsageError, parsed({}).action);
}

TEST(BundleOptions, FileAssociationsReadAsKeyValueLists) {
    const BundleRequest r = parsed(with(
        base(), {"--file-association",
                 "ext=txt,ext=text,mime=text/plain,description=Text\\, plain,role=Editor,"
                 "icon=res/doc.icns",
                 "--file-association", "type=public.png", "--file-association",
                 "ext=md,type=net.daringfireball.markdown"}));
    ASSERT_EQ(3u, r.fileAssociations.size());
    const FileAssociation& text = r.fileAssociations[0];
    EXPECT_EQ(Strings({"txt", "text"}), text.extensions);
    EXPECT_EQ(Strings({"text/plain"}), text.mimeTypes);
    EXPECT_EQ("Text, plain", text.description);
    EXPECT_EQ("Editor", text.role);
    EXPECT_EQ("res/doc.icns", text.icon.value());
    EXPECT_FALSE(text.type);
    const FileAssociation& png = r.fileAssociations[1];
    EXPECT_EQ("public.png", png.type.value());
    EXPECT_EQ("Viewer", png.role);
    EXPECT_EQ("public.png", png.description);
    EXPECT_EQ("md document", r.fileAssociations[2].description);
}

TEST(BundleOptions, RefusesWhatTheBundleCannotCarry) {
    const struct {
        Strings args;
        std::string message;
    } cases[] = {
        {without(base(), "--name"), "--name is required"},
        {with(without(base(), "--name"), {"--name", "--force"}), "--name needs a value"},
        {with(without(base(), "--name"), {"--name", "-h"}), "--name needs a value"},
        {with(base(), {"--argument", "--input=x"}), "--argument needs a value"},
        {with(base(), {"-x"}), "unknown option -x (see --help)"},
        {with(base(), {"--version", "2"}),
         "unexpected argument \"2\": --version takes no value; the bundle's version is "
         "--app-version"},
        {with(base(), {"--version=2"}),
         "--version takes no value; the bundle's version is --app-version"},
        {with(base(), {"x"}),
         "unexpected argument \"x\": every value follows its option (see --help)"},
        {with(base(), {"--nmae", "X"}), "unknown option --nmae (see --help)"},
        {with(base(), {"--force=yes"}), "--force takes no value"},
        {with(base(), {"--name", "Y"}), "--name is given more than once"},
        {with(without(base(), "--name"), {"--name", "a/b"}),
         "--name \"a/b\" holds a slash: it names one folder and one file"},
        {with(without(base(), "--name"), {"--name", "Foo\\Bar"}),
         "--name \"Foo\\Bar\" holds a backslash, which the launcher takes for a folder "
         "separator"},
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
         "--main-jar \"../x.jar\" must be a relative path inside --input, or an absolute path"},
        {with(without(base(), "--main-jar"), {"--main-jar", "/dist/"}),
         "--main-jar \"/dist/\" names no file"},
        {with(without(base(), "--main-jar"), {"--main-jar", "/dist/X.cfg"}),
         "--main-jar \"/dist/X.cfg\" has the name of the bundle's configuration file"},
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
        {with(base(), {"--app-version", "5.5.0-beta"}),
         "--app-version \"5.5.0-beta\" must be one to three numbers separated by periods, "
         "such as 1.2.3, as macOS requires: give anything else as --build-version"},
        {with(base(), {"--app-version", "1.2.3.4"}),
         "--app-version \"1.2.3.4\" must be one to three numbers separated by periods, such "
         "as 1.2.3, as macOS requires: give anything else as --build-version"},
        {with(base(), {"--build-version="}), "--build-version must not be empty"},
        {with(base(), {"--build-version", "7\n"}),
         "--build-version holds the control character U+000A, which Info.plist cannot hold"},
        {with(base(), {"--copyright", "\xa9 2026"}),
         "--copyright \"\xa9 2026\" is not UTF-8 text, which Info.plist must hold"},
        {with(base(), {"--display-name="}), "--display-name must not be empty"},
        {with(base(), {"--category", "public.app-category.gamez"}),
         "--category \"public.app-category.gamez\" is not one of macOS's application "
         "categories, such as public.app-category.developer-tools"},
        {with(base(), {"--url-scheme", "my app"}),
         "--url-scheme \"my app\" is not a URL scheme: a letter, then letters, digits, +, - "
         "and . (such as myapp, without the colon)"},
        {with(base(), {"--url-scheme", "myapp:"}),
         "--url-scheme \"myapp:\" is not a URL scheme: a letter, then letters, digits, +, - "
         "and . (such as myapp, without the colon)"},
        {with(base(), {"--url-scheme", "1app"}),
         "--url-scheme \"1app\" is not a URL scheme: a letter, then letters, digits, +, - "
         "and . (such as myapp, without the colon)"},
        {with(base(), {"--url-scheme", "MyApp", "--url-scheme", "myapp"}),
         "--url-scheme \"myapp\" is given twice"},
        {with(base(), {"--environment", "PATH"}),
         "--environment \"PATH\" is not NAME=VALUE with a name of letters, digits and "
         "underscores"},
        {with(base(), {"--environment", "1X=y"}),
         "--environment \"1X=y\" is not NAME=VALUE with a name of letters, digits and "
         "underscores"},
        {with(base(), {"--environment", "A=1", "--environment", "A=2"}),
         "--environment gives A twice"},
        {with(base(), {"--environment", "A=x\ty\x01"}),
         "--environment A holds the control character U+0001, which Info.plist cannot hold"},
        {with(base(), {"--file-association", "ext=.txt"}),
         "--file-association extension \".txt\" is not an extension without its dot, such as "
         "txt"},
        {with(base(), {"--file-association", "ext=a/b"}),
         "--file-association extension \"a/b\" is not an extension without its dot, such as "
         "txt"},
        {with(base(), {"--file-association", "ext=txt,mime=text"}),
         "--file-association MIME type \"text\" is not a type/subtype, such as text/plain"},
        {with(base(), {"--file-association", "ext=txt,role=Owner"}),
         "--file-association role \"Owner\" is neither Editor nor Viewer"},
        {with(base(), {"--file-association", "ext=txt,role=Editor,role=Viewer"}),
         "--file-association gives role twice"},
        {with(base(), {"--file-association", "ext=txt,kind=x"}),
         "--file-association key \"kind\" is unknown (keys: ext, mime, type, description, "
         "role, icon)"},
        {with(base(), {"--file-association", "ext=txt,Text document"}),
         "--file-association item \"Text document\" is not key=value (keys: ext, mime, type, "
         "description, role, icon)"},
        {with(base(), {"--file-association", "mime=text/plain"}),
         "--file-association needs ext=, or type= naming a type macOS knows"},
        {with(base(), {"--file-association", "type=png"}),
         "--file-association type \"png\" is not a type identifier, such as "
         "public.plain-text or com.example.document"},
        {with(base(), {"--file-association", "ext=txt,description=a\rb"}),
         "--file-association description holds the control character U+000D, which "
         "Info.plist cannot hold"},
        {with(base(), {"--file-association", "ext=txt,type=public.plain-text"}),
         "--file-association type \"public.plain-text\" is one macOS declares: give it "
         "without ext= and mime="},
        {with(base(), {"--file-association", "ext=txt", "--file-association", "ext=TXT"}),
         "--file-association extension \"TXT\" is given twice"},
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
        {with(base(), {"--entitlements", "e.plist"}), "--entitlements needs --sign or an identity"},
        {with(base(), {"--no-hardened"}), "--no-hardened needs --sign or an identity"},
        {with(base(), {"--page-size", "16384"}), "--page-size needs --sign or an identity"},
        {with(base(), {"--sign", "-", "--page-size", "8192"}),
         "--page-size takes 4096 or 16384, not \"8192\""},
        {with(base(), {"--sign", "-", "--page-size", "4096", "--page-size", "4096"}),
         "--page-size is given more than once"},
        {with(base(), {"--sign", "-", "--no-hardened=yes"}), "--no-hardened takes no value"},
        {with(base(), {"--sign", "-", "--hardened"}), "unknown option --hardened (see --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(c.message, refusal(c.args));
    }
}

TEST(BundleOptions, ArgumentFileWords) {
    const struct {
        std::string text;
        Strings words;
    } cases[] = {
        {"--name X\n--class-path lib/a.jar\r\n\t--class-path  lib/b.jar\n",
         {"--name", "X", "--class-path", "lib/a.jar", "--class-path", "lib/b.jar"}},
        {"--name \"My App\" --java-option '-Dx=a \"b\"'\n", {"--name", "My App", "--java-option", "-Dx=a \"b\""}},
        {"--name=\"My App\"x \"\" ''", {"--name=My Appx", "", ""}},
        {"\"a\\\"b\\\\c\\d\" 'e\\'f'", {"a\"b\\c\\d", "e'f"}},
        {"# a comment\n--force # another\n--argument a#b\n#", {"--force", "--argument", "a#b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.words, *ArgFile::split(c.text, "x.args"));
    }
    const struct {
        std::string text;
        std::string message;
    } bad[] = {
        {"--name X\n--name \"My App\n", "x.args:2: the quote \" is not closed on its line"},
        {"--name 'My\nApp'", "x.args:1: the quote ' is not closed on its line"},
        {std::string("--name\n\nX\0", 11), "x.args:3: a NUL byte, which no argument can hold"},
        {std::string("\"a\0\"", 4), "x.args:1: a NUL byte, which no argument can hold"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.message, ArgFile::split(c.text, "x.args").problem());
    }
}

} // namespace
