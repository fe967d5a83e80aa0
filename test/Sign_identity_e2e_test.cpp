// applauncher-sign and applauncher-bundle as processes, signing with an
// identity made by the test (TestIdentity.h), with a secure timestamp from
// a service on the loopback address (TimestampService.h) or none: a real
// bundle (terminal-notifier.app, NpmPackage.h) comes out signed by
// the identity as the check tool sees it; bad identities are one line,
// exit 1, and the bundle as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Json.h"
#include "NpmPackage.h"
#include "TestIdentity.h"
#include "TestSupport.h"
#include "TimestampService.h"
#include "ZipWriter.h"
#include "codesign/SliceSignature.h"

namespace {

using testsupport::ProcessResult;
using testsupport::TempDir;

const char notifierApp[] = "/vendor/mac.noindex/terminal-notifier.app";

// A copy of terminal-notifier.app at `dest`.
std::string copyNotifier(const std::string& package, const std::string& dest) {
    const ProcessResult r = testsupport::runProcess("/bin/cp", {"-R", package + notifierApp, dest});
    if (r.status != 0) throw std::runtime_error(r.err);
    return dest;
}

std::vector<std::string> pem(const testsupport::TestIdentity& id) {
    return {"--key", id.key, "--cert", id.cert, "--chain", id.chain};
}

// The bundle maker's arguments for a bundle X.app in `dir`/out of a JAR in
// `dir`/in (both made here) on terminal-notifier as the launcher, signed
// with `id`, then `more`.
std::vector<std::string> bundleMakerArgs(const std::string& dir, const std::string& package,
                                         const testsupport::TestIdentity& id,
                                         const std::vector<std::string>& more) {
    testsupport::writeFile(dir + "/in/hello.jar",
                           testsupport::zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Hello\n"}}));
    testsupport::makeDirs(dir + "/out");
    std::vector<std::string> args{"--name", "X", "--identifier", "com.example.x", "--main-jar", "hello.jar",
                                  "--input", dir + "/in", "--no-runtime", "--runtime-path", "/opt/jdk",
                                  "--launcher", package + notifierApp + "/Contents/MacOS/terminal-notifier",
                                  "--dest", dir + "/out"};
    const std::vector<std::string> identity = pem(id);
    args.insert(args.end(), identity.begin(), identity.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Each slice of each code file of the bundle that the check lists, as
// "path arch kind team problems", the path within the bundle.
std::vector<std::string> checkedSlices(const std::string& app) {
    const ProcessResult r = testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", app});
    const testsupport::Json facts = testsupport::Json::parse(r.out);
    std::vector<std::string> out;
    for (const auto& file : facts.at("signatures").at("files")) {
        for (const auto& slice : file.at("slices")) {
            out.push_back(file.at("path").get<std::string>().substr(app.size() + 1) + " " +
                          slice.at("arch").get<std::string>() + " " +
                          slice.at("kind").get<std::string>() + " " +
                          slice.at("teamId").get<std::string>() + " " +
                          std::to_string(slice.at("problems").size()));
        }
    }
    return out;
}

// The same of a single file, read by the check's signature reader.
std::vector<std::string> fileSlices(const std::string& path) {
    std::vector<std::string> out;
    for (const signing::SliceSignature& s : signing::read(testsupport::readFile(path)).slices) {
        out.push_back(s.arch + " " + signing::kindName(s.kind) + " " + s.teamId.value_or("-") + " " +
                      std::to_string(s.problems.size()));
    }
    return out;
}

TEST(SignIdentityE2e, BundleSignedWithAnIdentityIsTheIdentitysToTheCheck) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    TempDir tmp;
    const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id");
    const std::string app = copyNotifier(package, tmp / "N.app");
    std::vector<std::string> args = pem(id);
    args.insert(args.end(), {"--no-timestamp", "--verbose", app});
    const ProcessResult r = testsupport::runProcess(APPLAUNCHER_SIGN_PATH, args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("signed " + app + "/Contents/MacOS/terminal-notifier\n", r.out);
    EXPECT_EQ((std::vector<std::string>{"Contents/MacOS/terminal-notifier x86_64 identity 7FRXF46ZSN 0",
                                        "Contents/MacOS/terminal-notifier arm64 identity 7FRXF46ZSN 0"}),
              checkedSlices(app));

    // A single file, from PKCS#12 files of both kinds, the password in a
    // file (its line end not part of it) or a variable.
    testsupport::writeFile(tmp / "pw", "pa55 word\n");
    testsupport::ProcessOptions env;
    env.set["VT_TEST_PASSWORD"] = "pa55 word";
    // The options' values in either form, and from an argument file whose
    // password option the command line's replaces.
    testsupport::writeFile(tmp / "id.args", "--p12 '" + id.p12 + "' --password-env VT_TEST_UNSET\n");
    const std::vector<std::string> passwords[] = {{"--p12", id.p12, "--password-file", tmp / "pw"},
                                                  {"--p12", id.legacyP12, "--password-env", "VT_TEST_PASSWORD"},
                                                  {"--p12=" + id.p12, "--password-file=" + tmp / "pw"},
                                                  {"@" + tmp / "id.args", "--password-env", "VT_TEST_PASSWORD"}};
    for (const std::vector<std::string>& password : passwords) {
        const std::string file = tmp / "tool";
        testsupport::writeFile(file, testsupport::readFile(package + notifierApp + "/Contents/MacOS/terminal-notifier"));
        std::vector<std::string> fileArgs = password;
        fileArgs.insert(fileArgs.end(), {"--no-timestamp", file});
        const ProcessResult single = testsupport::runProcess(APPLAUNCHER_SIGN_PATH, fileArgs, env);
        ASSERT_EQ(0, single.status) << single.err;
        EXPECT_EQ((std::vector<std::string>{"x86_64 identity 7FRXF46ZSN 0", "arm64 identity 7FRXF46ZSN 0"}),
            
                  fileSlices(file)) << password[1];
    }
}

// A time-stamping service that fails is one line, exit 1, within the wait
// given, and the bundle as it was.
TEST(SignIdentityE2e, FailingTimestampServiceIsOneLineAndLeavesTheBundleAsItWas) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    TempDir tmp;
    const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id");
    using Mode = testsupport::TimestampService::Mode;
    const struct {
        Mode mode;
        std::string error;   // {url} stands for the service's
    } cases[] = {
        {Mode::Stall, "{app}/Contents/MacOS/terminal-notifier: no answer from {url} within 2 s"},
        {Mode::Http500, "{app}/Contents/MacOS/terminal-notifier: the time-stamping service {url} answered HTTP "
                        "500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        const testsupport::TimestampService service(c.mode);
        TempDir work;
        const std::string app = copyNotifier(package, work / "N.app");
        const std::string before = testsupport::treeSnapshot(work.path());
        std::vector<std::string> args = pem(id);
        args.insert(args.end(), {"--timestamp-url", service.url(), "--timestamp-timeout", "2", app});
        const ProcessResult r = testsupport::runProcess(APPLAUNCHER_SIGN_PATH, args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        std::string error = c.error;
        error.replace(error.find("{app}"), 5, app);
        error.replace(error.find("{url}"), 5, service.url());
        EXPECT_EQ("applauncher-sign: " + error + "\n", r.err);
        EXPECT_TRUE(before == testsupport::treeSnapshot(work.path())) << "the bundle changed";
    }

    // The bundle maker waits as long, and makes nothing.
    const testsupport::TimestampService stalled(Mode::Stall);
    TempDir work;
    const std::vector<std::string> args = bundleMakerArgs(
        work.path(), package, id, {"--timestamp-url", stalled.url(), "--timestamp-timeout", "2"});
    const ProcessResult made = testsupport::runProcess(APPLAUNCHER_BUNDLE_PATH, args);
    EXPECT_EQ(1, made.status);
    EXPECT_EQ("applauncher-bundle: " + (work / "out/X.app") + "/Contents/MacOS/X: no answer from " +
                  stalled.url() + " within 2 s\n",
              made.err);
    EXPECT_EQ("", testsupport::treeSnapshot(work / "out"));
}

// The bundle maker's identity options: the bundle it makes is signed by
// the identity as applauncher-sign would sign it.
TEST(SignIdentityE2e, BundleMakerSignsWithAnIdentity) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    TempDir tmp;
    const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id");
    const std::vector<std::string> args = bundleMakerArgs(tmp.path(), package, id, {"--no-timestamp"});
    const ProcessResult made = testsupport::runProcess(APPLAUNCHER_BUNDLE_PATH, args);
    ASSERT_EQ(0, made.status) << made.err;
    EXPECT_EQ((std::vector<std::string>{"Contents/MacOS/X x86_64 identity 7FRXF46ZSN 0",
                                        "Contents/MacOS/X arm64 identity 7FRXF46ZSN 0"}),
              checkedSlices(tmp / "out/X.app"));
}

// The day, UTC, `days` from now.
std::string dayFromNow(int days) {
    const std::time_t t = std::time(nullptr) + std::time_t(days) * 86400;
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&t));
    return text;
}

TEST(SignIdentityE2e, BadIdentityIsOneLineAndLeavesTheBundleAsItWas) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    TempDir ids;
    const testsupport::TestIdentity id = testsupport::makeIdentity(ids / "good");
    testsupport::LeafOptions expired, early, mail;
    expired.validFromDays = -10, expired.validToDays = -1;
    early.validFromDays = 1;
    mail.codeSigning = false;
    const testsupport::TestIdentity old = testsupport::makeIdentity(ids / "expired", expired);
    const testsupport::TestIdentity future = testsupport::makeIdentity(ids / "early", early);
    const testsupport::TestIdentity email = testsupport::makeIdentity(ids / "mail", mail);
    testsupport::LeafOptions crowded;
    crowded.fillers = 4001;
    const testsupport::TestIdentity many = testsupport::makeIdentity(ids / "many", crowded);
    struct Case {
        const char* name;
        std::vector<std::string> args;   // before the bundle's path
        std::string error;               // after "applauncher-sign: "
    } cases[] = {
        {"key not the certificate's", {"--key", id.otherKey, "--cert", id.cert},
         id.otherKey + ": is not the private key of the certificate in " + id.cert},
        {"expired certificate", {"--key", old.key, "--cert", old.cert},
         old.cert + ": the certificate expired on " + dayFromNow(-1)},
        {"certificate not yet valid", {"--key", future.key, "--cert", future.cert},
         future.cert + ": the certificate is not valid before " + dayFromNow(1)},
        {"certificate not for code signing", {"--key", email.key, "--cert", email.cert},
         email.cert + ": the certificate is not for code signing (its extended key usage has no codeSigning)"},
        {"wrong PKCS#12 password", {"--p12", id.p12, "--password-env", "VT_TEST_PASSWORD"},
         id.p12 + ": the password is not this PKCS#12 file's"},
        {"PKCS#12 without its password", {"--p12", id.p12},
         id.p12 + ": is protected by a password: give --password-file FILE or --password-env NAME"},
        {"missing password file", {"--p12", id.p12, "--password-file", ids / "none"},
         ids / "none" + ": cannot be read: No such file or directory"},
        {"unset password variable", {"--p12", id.p12, "--password-env", "VT_TEST_UNSET"},
         "--password-env VT_TEST_UNSET: no such environment variable is set"},
        {"encrypted key without its password", {"--key", id.encryptedKey, "--cert", id.cert},
         id.encryptedKey + ": is an encrypted key and no password was given"},
        {"encrypted key, wrong password",
         {"--key", id.encryptedKey, "--cert", id.cert, "--password-env", "VT_TEST_PASSWORD"},
         id.encryptedKey + ": cannot be decrypted with the password given"},
        {"certificate given as the key", {"--key", id.cert, "--cert", id.cert},
         id.cert + ": is not a private key in PEM form"},
        {"key given as the certificate", {"--key", id.key, "--cert", id.key},
         id.key + ": has no certificate in PEM form"},
        {"PEM given as PKCS#12", {"--p12", id.cert}, id.cert + ": is not a PKCS#12 file"},
        {"PKCS#12 whose MAC asks for 2^31 - 1 iterations: no password tried",
         {"--p12", id.slowMacP12, "--password-env", "VT_TEST_PASSWORD"},
         id.slowMacP12 + ": its MAC asks for 2147483647 iterations, far more than any tool "
                         "writes (at most 1000000 are tried)"},
        {"a chain file of 4,003 certificates",
         {"--key", many.key, "--cert", many.cert, "--chain", many.longChain},
         many.longChain + ": makes a chain of 4004 certificates, more than a signing chain's 16"},
        {"a PKCS#12 of 4,004 certificates",
         {"--p12", many.longP12, "--password-env", "VT_TEST_GOOD_PASSWORD"},
         many.longP12 + ": makes a chain of 4004 certificates, more than a signing chain's 16"},
        {"key without certificate", {"--key", id.key},
         "an identity from PEM files needs both --key FILE and --cert FILE"},
        {"timestamp wait not a number", {"--p12", id.p12, "--timestamp-timeout", "soon"},
         "--timestamp-timeout needs a whole number of seconds from 1 to 600, not \"soon\""},
        {"ad-hoc and an identity", {"--sign", "-", "--p12", id.p12},
         "--sign - is ad-hoc: give it or an identity, not both"},
        {"keychain identity and identity files", {"--sign", "Developer ID Application: Me", "--p12", id.p12},
         "--sign Developer ID Application: Me names a keychain identity: give it or identity files, not "
         "both"},
    };
    testsupport::ProcessOptions env;
    env.set["VT_TEST_PASSWORD"] = "not it";
    env.set["VT_TEST_GOOD_PASSWORD"] = "pa55 word";
    env.unset.push_back("VT_TEST_UNSET");
    for (const Case& c : cases) {
        TempDir tmp;
        const std::string app = copyNotifier(package, tmp / "N.app");
        const std::string before = testsupport::treeSnapshot(tmp.path());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--no-timestamp", app});
        const ProcessResult r = testsupport::runProcess(APPLAUNCHER_SIGN_PATH, args, env);
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ("applauncher-sign: " + c.error + "\n", r.err) << c.name;
        EXPECT_EQ("", r.out) << c.name;
        EXPECT_TRUE(before == testsupport::treeSnapshot(tmp.path())) << c.name << ": the bundle changed";
    }
}

} // namespace
