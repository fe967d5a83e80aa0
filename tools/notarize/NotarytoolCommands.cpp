/*
 * Builds argument vectors and starts nothing itself. The four notarytool commands share one helper
 * that puts verb and subject first and the key arguments after them, while ditto and stapler have
 * fixed forms of their own.
 */
#include "NotarytoolCommands.h"

namespace NotarytoolCommands {

const char* const xcrun = "/usr/bin/xcrun";
const char* const ditto = "/usr/bin/ditto";

namespace {

// "-a.zip" becomes "./-a.zip"; an absolute, plain or empty string comes back unchanged.
std::string operand(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

Command notarytool(const std::string& verb, const std::string& subject,
                   const NotarizeOptions::Request& request, bool timed) {
    Command out = {xcrun, "notarytool", verb, operand(subject), "--key", operand(request.apiKey),
                   "--key-id", request.keyId, "--issuer", request.issuer};
    // Submitting and waiting are one command, so the time limit added below covers the wait that
    // follows the upload.
    if (verb == "submit") out.push_back("--wait");
    // The default wait of four hours becomes "14400s"; info and log pass false for `timed` and get
    // no limit.
    if (timed) out.insert(out.end(), {"--timeout", std::to_string(request.wait.count()) + "s"});
    return out;
}

} // namespace

Command zip(const std::string& bundle, const std::string& zipFile) {
    return {ditto, "-c", "-k", "--keepParent", operand(bundle), operand(zipFile)};
}

Command submit(const NotarizeOptions::Request& request, const std::string& zipFile) {
    return notarytool("submit", zipFile, request, true);
}

Command waitFor(const NotarizeOptions::Request& request) {
    return notarytool("wait", request.id, request, true);
}

Command info(const NotarizeOptions::Request& request) {
    return notarytool("info", request.id, request, false);
}

Command log(const NotarizeOptions::Request& request) {
    return notarytool("log", request.id, request, false);
}

Command staple(const std::string& bundle) { return {xcrun, "stapler", "staple", operand(bundle)}; }

} // namespace NotarytoolCommands
