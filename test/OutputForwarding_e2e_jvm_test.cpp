// Everything a Java application prints reaches the system log when the
// launch service started the launcher: the launcher in a bundle on the
// machine's JDK, with the stand-in system log preloaded and standing in for
// the launch service as the parent (syslog_recorder.c), against the JDK's
// own `java` running the same program with its output on pipes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "LauncherBundle.h"
#include "SystemLogRecord.h"
#include "TestSupport.h"

using testsupport::EnvChanges;
using testsupport::LauncherBundle;
using testsupport::LogMessage;
using testsupport::ProcessResult;

namespace {

typedef std::vector<std::string> Strings;

const char* const appSource =
    "package app;\n"
    "public class Streams {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"out one\");\n"
    "        System.err.println(\"err one\");\n"
    "        System.out.println(\"out \\u00e9 two\");\n"
    "        System.err.print(\"err without line feed\");\n"
    "        System.out.print(\"out without line feed\");\n"
    "    }\n"
    "}\n"
    "class Throws {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"before\");\n"
    "        throw new IllegalStateException(\"boom\");\n"
    "    }\n"
    "}\n"
    "class ExitFromThread {\n"
    "    static volatile int printed;\n"
    "    public static void main(String[] args) {\n"
    "        new Thread(() -> {\n"
    "            while (printed < 2000) Thread.onSpinWait();\n"
    "            System.err.println(\"exit after \" + printed);\n"
    "            System.exit(3);\n"
    "        }).start();\n"
    "        for (int i = 0; ; i++) { System.out.println(\"line \" + i); printed = i + 1; }\n"
    "    }\n"
    "}\n"
    "class Halts {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"halting\");\n"
    "        System.err.println(\"halt err\");\n"
    "        Runtime.getRuntime().halt(5);\n"
    "    }\n"
    "}\n"
    "class Native {\n"
    "    static { System.load(System.getProperty(\"native.lib\")); }\n"
    "    static native void abortNow();\n"
    "    static native void crashNow();\n"
    "}\n"
    "class Aborts {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"aborting\");\n"
    "        Native.abortNow();\n"
    "    }\n"
    "}\n"
    "class Crashes {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"crashing\");\n"
    "        Native.crashNow();\n"
    "    }\n"
    "}\n"
    "class Child {\n"
    "    public static void main(String[] args) throws Exception {\n"
    "        System.out.println(\"parent\");\n"
    "        new ProcessBuilder(\"/bin/sh\", \"-c\", \"echo child out; echo child err >&2\")\n"
    "            .inheritIO().start().waitFor();\n"
    "    }\n"
    "}\n"
    "class ExitsAfterError {\n"
    "    public static void main(String[] args) {\n"
    "        System.out.println(\"working\");\n"
    "        System.err.println(\"Error: the input file is missing\");\n"
    "        System.exit(2);\n"
    "    }\n"
    "}\n"
    "class Lines {\n"
    "    public static void main(String[] args) {\n"
    "        for (int i = 0; i < 100000; i++) System.out.println(\"line \" + i);\n"
    "    }\n"
    "}\n"
    "class KillsHelper {\n"
    "    public static void main(String[] args) throws Exception {\n"
    "        // Only the forwarding helper of this very start: the process of\n"
    "        // the same program that inherited this start's mark (none in a\n"
    "        // run without the launcher, which has no helper to kill).\n"
    "        ProcessHandle self = ProcessHandle.current();\n"
    "        String command = self.info().command().orElse(\"\");\n"
    "        String mark = System.getenv(\"FORWARDING_TEST_MARK\");\n"
    "        for (ProcessHandle p : ProcessHandle.allProcesses().toArray(ProcessHandle[]::new)) {\n"
    "            if (mark == null || p.pid() == self.pid() ||\n"
    "                !p.info().command().orElse(\"\").equals(command)) continue;\n"
    "            String environ;\n"
    "            try {\n"
    "                environ = new String(java.nio.file.Files.readAllBytes(\n"
    "                    java.nio.file.Path.of(\"/proc/\" + p.pid() + \"/environ\")),\n"
    "                    java.nio.charset.StandardCharsets.UTF_8);\n"
    "            } catch (java.io.IOException e) {\n"
    "                continue;\n"
    "            }\n"
    "            if (environ.contains(\"FORWARDING_TEST_MARK=\" + mark + \"\\0\")) {\n"
    "                p.destroyForcibly();\n"
    "                p.onExit().get();\n"
    "            }\n"
    "        }\n"
    "        for (int i = 0; i < 20000; i++) {\n"
    "            System.out.println(\"out \" + i);\n"
    "            System.err.println(\"err \" + i);\n"
    "        }\n"
    "        System.exit(System.out.checkError() || System.err.checkError() ? 1 : 0);\n"
    "    }\n"
    "}\n";

// What a case checks beyond the exit status.
enum Check {
    sameLines,       // each stream's lines are plain java's, once, in order
    sameShapes,      // the same, numbers and addresses aside (pids, program counters)
    exitWhilePrinting,
    // The helper killed first: no failed write, every line on the streams
    // the launcher was given, nothing logged.
    helperKilled,
};

// A line the launcher writes on standard error with the debug trace on: its
// trace, and the alert that Linux does not show.
bool launcherTrace(const std::string& line) {
    static const char* const prefixes[] = {"[TRACE] ", "[ERROR] ", "[ALERT] ", "jli lib: ",
                                           "jli arg[", "env var["};
    for (const char* p : prefixes) {
        if (line.compare(0, std::string(p).size(), p) == 0) {
            return true;
        }
    }
    return false;
}

std::string shape(const std::string& line) {
    static const std::regex address("0x[0-9a-f]+");
    static const std::regex number("[0-9]+");
    return std::regex_replace(std::regex_replace(line, address, "0x?"), number, "0");
}

Strings shapes(const Strings& lines) {
    Strings result;
    for (const std::string& l : lines) {
        result.push_back(shape(l));
    }
    return result;
}

class OutputForwardingE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = testsupport::jdkHome();
        if (home.empty() || access((home + "/lib/libjli.so").c_str(), F_OK) != 0) {
            return;
        }
        classes = new testsupport::TempDir("classes");
        testsupport::writeFile(*classes / "src/app/Streams.java", appSource);
        testsupport::ProcessOptions utf8;
        utf8.set["LC_ALL"] = "C.UTF-8";
        compiled = testsupport::runProcess(
            home + "/bin/javac", {"-d", *classes / "classes", *classes / "src/app/Streams.java"},
            utf8);
    }
    static void TearDownTestSuite() {
        delete classes;
        classes = nullptr;
    }

    void SetUp() override {
        if (!classes) {
            GTEST_SKIP() << "no JDK with lib/libjli.so installed";
        }
        ASSERT_EQ(0, compiled.status) << compiled.err;
    }

    static std::string home;
    static testsupport::TempDir* classes;
    static ProcessResult compiled;
};

std::string OutputForwardingE2e::home;
testsupport::TempDir* OutputForwardingE2e::classes = nullptr;
ProcessResult OutputForwardingE2e::compiled;

TEST_F(OutputForwardingE2e, EveryLineReachesTheSystemLogHoweverTheApplicationEnds) {
    // No core files from the cases that abort.
    const rlimit noCore = {0, 0};
    rlimit before;
    getrlimit(RLIMIT_CORE, &before);
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string errorFile = *classes / "hs_err.log";
    const Strings crashOptions = {"-Dnative.lib=" FORWARDING_NATIVE_PATH,
                                  "-XX:-CreateCoredumpOnCrash", "-XX:ErrorFile=" + errorFile};
    const struct {
        const char* name;
        std::string mainClass;
        Strings options;
        Check check;
        bool launcherLine;     // the launcher's "Failed to launch JVM" follows the runtime's
        std::string alerted;   // a line the alert's message holds; empty: no alert
        std::string outHolds;  // a line that standard output must hold, besides
        // A line of native code that a terminal shows and plain java's pipe
        // loses: the C library buffers a pipe's output whole.
        std::string terminalOnly = "";
        // The debug trace on, which shows an alert, although none is expected.
        bool traced = false;
    } cases[] = {
        {"both streams, the last lines without a line feed", "app.Streams", {}, sameLines,
         false, "", ""},
        {"an uncaught exception", "app.Throws", {}, sameLines, true,
         "Exception in thread \"main\" java.lang.IllegalStateException: boom", ""},
        {"System.exit(3) from another thread while main prints", "app.ExitFromThread", {},
         exitWhilePrinting, false, "", ""},
        {"a main class that does not exist", "does.not.Exist", {}, sameLines, false,
         "Error: Could not find or load main class does.not.Exist", ""},
        {"an unrecognized JVM option", "app.Streams", {"-v"}, sameLines, false,
         "Unrecognized option: -v", ""},
        {"Runtime.halt", "app.Halts", {}, sameLines, false, "", "halting"},
        {"the application's own error line, then System.exit(2): no alert", "app.ExitsAfterError",
         {}, sameLines, false, "", "working", "", true},
        {"a process the application starts with its output", "app.Child", {}, sameLines, false,
         "", "child out"},
        {"abort() in native code", "app.Aborts", crashOptions, sameLines, false, "", "aborting",
         "native line before abort"},
        {"a fatal signal in native code: the crash notice and its error file", "app.Crashes",
         crashOptions, sameShapes, false, "", "# " + errorFile},
        {"100,000 lines as fast as the application prints them", "app.Lines", {}, sameLines,
         false, "", "line 99999"},
        {"the helper killed: the application never notices", "app.KillsHelper", {},
         helperKilled, false, "", ""},
    };
    // A case's failed assertion ends that case only.
    const auto check = [&](const auto& c) {
        Strings javaArgs = c.options;
        javaArgs.insert(javaArgs.end(), {"-cp", *classes / "classes", c.mainClass});
        testsupport::ProcessOptions javaOptions;
        for (const auto& kv : testsupport::jvmEnvironment()) {
            if (kv.second) {
                javaOptions.set[kv.first] = *kv.second;
            } else {
                javaOptions.unset.push_back(kv.first);
            }
        }
        unlink(errorFile.c_str());
        const ProcessResult java = testsupport::runProcess(home + "/bin/java", javaArgs, javaOptions);

        LauncherBundle bundle;
        bundle.linkRuntime(home + "/lib/libjli.so");
        std::string cfg = "[Application]\napp.classpath=" + (*classes / "classes") +
                          "\napp.mainclass=" + c.mainClass + "\n[JavaOptions]\n";
        for (const std::string& o : c.options) {
            cfg += "java-options=" + o + "\n";
        }
        bundle.writeCfg(cfg);
        EnvChanges env = testsupport::jvmEnvironment();
        env["SYSLOG_RECORD_PARENT_PID"] = std::string("1");
        env["FORWARDING_TEST_MARK"] = bundle.root;
        if (!c.alerted.empty() || c.traced) {
            env["VANTREL_DEBUG"] = std::string("true");
        }
        unlink(errorFile.c_str());
        std::vector<LogMessage> log;
        const ProcessResult launched = testsupport::runLogged(bundle, env, log);

        EXPECT_EQ(java.status, launched.status) << java.err;
        if (c.check != helperKilled) {
            EXPECT_EQ("", launched.out);
            EXPECT_EQ("", launched.err);
        }
        Strings out, err, alert;
        for (const LogMessage& m : log) {
            EXPECT_EQ(JliString("X"), m.ident);
            EXPECT_EQ(LOG_USER, m.facility);
            EXPECT_EQ(LOG_PID, m.option);
            ASSERT_TRUE(m.priority == LOG_NOTICE || m.priority == LOG_ERR) << m.priority;
            if (m.priority == LOG_NOTICE) {
                out.push_back(m.message);
            } else if (m.message.compare(0, 8, "[ALERT] ") == 0) {
                alert.push_back(m.message.substr(8));
            } else if (!launcherTrace(m.message)) {
                err.push_back(m.message);
            }
        }
        Strings javaOut = testsupport::lines(java.out);
        if (!c.terminalOnly.empty()) {
            javaOut.push_back(c.terminalOnly);
        }
        Strings javaErr = testsupport::lines(java.err);
        if (c.launcherLine) {
            javaErr.push_back("Failed to launch JVM");
        }
        switch (c.check) {
        case sameLines:
            EXPECT_EQ(javaOut, out);
            EXPECT_EQ(javaErr, err);
            break;
        case sameShapes:
            EXPECT_EQ(shapes(javaOut), shapes(out));
            EXPECT_EQ(shapes(javaErr), shapes(err));
            break;
        case helperKilled: {
            Strings launchedOut = testsupport::lines(launched.out);
            Strings launchedErr = testsupport::lines(launched.err);
            std::sort(launchedOut.begin(), launchedOut.end());
            std::sort(launchedErr.begin(), launchedErr.end());
            std::sort(javaOut.begin(), javaOut.end());
            std::sort(javaErr.begin(), javaErr.end());
            EXPECT_EQ(javaOut, launchedOut);
            EXPECT_EQ(javaErr, launchedErr);
            EXPECT_EQ(Strings{}, out);
            EXPECT_EQ(Strings{}, err);
            break;
        }
        case exitWhilePrinting: {
            // Every line printed before the exit, once and in order.
            ASSERT_EQ(1u, err.size());
            const int printed = std::stoi(err[0].substr(err[0].rfind(' ') + 1));
            EXPECT_LE(static_cast<size_t>(printed), out.size());
            for (size_t i = 0; i != out.size(); ++i) {
                ASSERT_EQ("line " + std::to_string(i), out[i]);
            }
            break;
        }
        }
        if (!c.outHolds.empty()) {
            EXPECT_NE(out.end(), std::find(out.begin(), out.end(), c.outHolds));
        }
        if (c.alerted.empty()) {
            EXPECT_EQ(Strings{}, alert);
        } else {
            ASSERT_LE(2u, alert.size());
            EXPECT_EQ("X could not be started", alert[0]);
            EXPECT_NE(alert.end(), std::find(alert.begin() + 1, alert.end(), c.alerted));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
    setrlimit(RLIMIT_CORE, &before);
}

} // namespace
