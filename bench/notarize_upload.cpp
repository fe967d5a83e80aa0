// What notarizing a large bundle costs the tool, printed as figures: a
// bundle of bun's Developer ID signed executable (from the npm cache the
// tests fill) and a whole JDK as its runtime, given to applauncher-notarize
// --no-staple against the tests' notary stand-in on the loopback (zip,
// hash, the upload in parts of 16 MiB, one look at the status), beside
// `zip -qry` of the same bundle and `sha256sum` of that zip.  Wall time is
// the median of RUNS runs; memory is the tool's peak resident set (GNU
// time's %M), which stays some megabytes whatever the bundle's size.
//
// bun's signature seals no runtime, so the check rightly finds the bundle
// not ready; the tool is run from a copy beside a stand-in check that
// finds it ready, the check's own cost being no part of these figures.
//
//   build/default/bench/notarize_upload [RUNS]     JDK=... picks the runtime
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NotaryStandIn.h"
#include "NpmPackage.h"
#include "TestSupport.h"

using testsupport::NotaryStandIn;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;

namespace {

struct Timed {
    double seconds = 0;
    long kilobytes = 0;
};

// `argv` run under /usr/bin/time; exits when it fails.
Timed timed(const std::vector<std::string>& argv, const ProcessOptions& options, const std::string& file) {
    std::vector<std::string> args = {"-o", file, "-f", "%e %M"};
    args.insert(args.end(), argv.begin(), argv.end());
    ProcessOptions o = options;
    o.timeoutSeconds = 1800;
    const ProcessResult r = runProcess("/usr/bin/time", args, o);
    if (r.status != 0) {
        std::fprintf(stderr, "notarize_upload: %s failed (%d): %s%s\n", argv[0].c_str(), r.status,
                     r.out.c_str(), r.err.c_str());
        std::exit(1);
    }
    const std::vector<std::string> lines = testsupport::lines(testsupport::readFile(file));
    Timed t;
    std::sscanf(lines.back().c_str(), "%lf %ld", &t.seconds, &t.kilobytes);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* jdkVariable = std::getenv("JDK");
    const std::string jdk = jdkVariable ? jdkVariable : "/usr/lib/jvm/temurin-25-jdk-amd64";
    std::string why;
    const std::string package = testsupport::fetchPackage(VANTREL_NPM_CACHE, testsupport::bun, why);
    if (package.empty()) {
        std::fprintf(stderr, "notarize_upload: no bun package: %s\n", why.c_str());
        return 1;
    }
    testsupport::TempDir dir("notarizebench");
    const std::string app = dir / "B.app";
    testsupport::makeDirs(app + "/Contents/MacOS");
    testsupport::makeDirs(app + "/Contents/runtime/Contents");
    runProcess("/bin/cp", {package + "/bin/bun", app + "/Contents/MacOS/B"});
    chmod((app + "/Contents/MacOS/B").c_str(), 0755);
    if (runProcess("/bin/cp", {"-a", jdk, app + "/Contents/runtime/Contents/Home"}).status != 0) {
        std::fprintf(stderr, "notarize_upload: cannot copy %s\n", jdk.c_str());
        return 1;
    }
    testsupport::writeFile(app + "/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleExecutable</key><string>B</string>"
                           "<key>CFBundleIdentifier</key><string>com.example.b</string></dict></plist>\n");

    const std::string tools = dir / "tools";
    testsupport::makeDirs(tools);
    const std::string notarize = tools + "/applauncher-notarize";
    runProcess("/bin/cp", {APPLAUNCHER_NOTARIZE_PATH, notarize});
    testsupport::writeFile(tools + "/applauncher-check",
                           "#!/bin/sh\necho '{\"signatures\":{\"notarization\":{\"ready\":true}}}'\n");
    chmod((tools + "/applauncher-check").c_str(), 0755);

    std::vector<double> tool, zip, sum;
    std::size_t parts = 0;
    long peak = 0;
    std::string zipped;
    for (int i = 0; i < runs; ++i) {
        NotaryStandIn::Script script;
        script.inProgress = 0;
        NotaryStandIn service(script);
        testsupport::writeFile(dir / "key.p8", service.key().privatePem);
        ProcessOptions o;
        o.set["SSL_CERT_FILE"] = service.caFile();
        o.set["APPLAUNCHER_NOTARY_API_URL"] = service.apiUrl();
        o.set["APPLAUNCHER_NOTARY_S3_URL"] = service.s3Url();
        o.unset = {"https_proxy", "HTTPS_PROXY", "CURL_CA_BUNDLE"};
        const Timed t = timed({notarize, "--key-id", NotaryStandIn::keyId, "--issuer",
                               NotaryStandIn::issuer, "--api-key", dir / "key.p8", "--poll", "0",
                               "--no-staple", app},
                              o, dir / "time");
        tool.push_back(t.seconds);
        peak = std::max(peak, t.kilobytes);
        zipped = std::to_string(service.uploaded().size());
        const std::vector<std::string> requests = service.requests();
        parts = std::size_t(std::count_if(requests.begin(), requests.end(), [](const std::string& r) {
            return r.find("?partNumber=") != std::string::npos;
        }));
        ProcessOptions here;
        here.cwd = dir.path();
        unlink((dir / "B.zip").c_str());
        zip.push_back(timed({"/usr/bin/zip", "-qry", "B.zip", "B.app"}, here, dir / "time").seconds);
        sum.push_back(timed({"/usr/bin/sha256sum", "B.zip"}, here, dir / "time").seconds);
    }
    const ProcessResult du = runProcess("/usr/bin/du", {"-sm", app});
    const double t = median(tool), z = median(zip), s = median(sum);
    std::printf("bundle: %s MB (%s), uploaded zip %s bytes in %zu parts\n",
                du.out.substr(0, du.out.find('\t')).c_str(), jdk.c_str(), zipped.c_str(), parts);
    std::printf("applauncher-notarize (zip, hash, upload): %.2f s, peak %ld MB\n", t, peak / 1024);
    std::printf("zip -qry: %.2f s, sha256sum: %.2f s, together %.2f s\n", z, s, z + s);
    std::printf("ratio: %.2f x (goal: at most 1.5 x)\n", (z + s) > 0 ? t / (z + s) : 0.0);
    return 0;
}
