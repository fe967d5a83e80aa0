// The launcher executable in a bundle whose runtime is the machine's JDK,
// running small Java applications compiled at test time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LauncherBundle.h"
#include "TestSupport.h"

using testsupport::LauncherBundle;
using testsupport::ProcessResult;

namespace {

const char* const appSource =
    "package app;\n"
    "public class Main {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"args=\" + String.join(\"|\", args));\n"
    "        System.out.println(\"path=\" + System.getProperty(\"vantrel.app-path\"));\n"
    "        System.out.println(\"option=\" + System.getProperty(\"option\"));\n"
    "    }\n"
    "}\n"
    "class Throws {\n"
    "    public static void main(String[] args) {\n"
    "        throw new IllegalStateException(\"boom\");\n"
    "    }\n"
    "}\n"
    "class Exits {\n"
    "    public static void main(String[] args) {\n"
    "        System.exit(3);\n"
    "    }\n"
    "}\n";

std::string lastLine(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const std::string::size_type newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

TEST(LauncherRealJvm, RunsJavaApplications) {
    const std::string home = testsupport::jdkHome();
    if (home.empty()) {
        GTEST_SKIP() << "no JDK installed: javac is not on PATH";
    }
    const std::string jli = home + "/lib/libjli.so";
    if (access(jli.c_str(), F_OK) != 0) {
        GTEST_SKIP() << "the JDK at " << home << " has no lib/libjli.so";
    }
    LauncherBundle bundle;
    // The runtime finds its home from the real path of its launcher library.
    bundle.linkRuntime(jli);
    testsupport::writeFile(bundle.dir / "src/app/Main.java", appSource);
    // The temporary folder's name is not ASCII: javac must read it as UTF-8.
    testsupport::ProcessOptions utf8;
    utf8.set["LC_ALL"] = "C.UTF-8";
    const ProcessResult compiled = testsupport::runProcess(
        home + "/bin/javac",
        {"-d", bundle.appDir + "/classes", bundle.dir / "src/app/Main.java"}, utf8);
    ASSERT_EQ(0, compiled.status) << compiled.err;

    const struct {
        const char* name;
        std::string mainClass;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string lastErrLine;   // of standard error, empty when nothing is printed
    } cases[] = {
        {"output, arguments and the application path", "app.Main",
         {"a b", "\xc3\xa9"}, 0, "args=a b|\xc3\xa9\npath=@EXE\noption=x \xc3\xa9\n", ""},
        {"main throws", "app.Throws", {}, 1, "", "Failed to launch JVM"},
        {"System.exit", "app.Exits", {}, 3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.writeCfg("[Application]\n"
                        "app.classpath=$APPDIR/classes\n"
                        "app.mainclass=" + c.mainClass + "\n"
                        "[JavaOptions]\n"
                        "java-options=-Doption=x \xc3\xa9\n");

        const testsupport::EnvChanges env = testsupport::jvmEnvironment();
        const ProcessResult result = bundle.run(c.args, env);

        EXPECT_EQ(c.status, result.status) << result.err;
        EXPECT_EQ(bundle.sub(c.out), result.out);
        if (c.lastErrLine.empty()) {
            EXPECT_EQ("", result.err);
        } else {
            // The JVM prints the exception before the launcher's own line.
            EXPECT_EQ(c.lastErrLine, lastLine(result.err));
            EXPECT_EQ(0u, result.err.find("Exception in thread \"main\" "
                                          "java.lang.IllegalStateException: boom\n"))
                << result.err;
        }
    }
}

} // namespace
