// On macOS an identity is signed by the system's codesign, which asks the
// time-stamping authority itself: the project's signer asks none there.
#include "codesign/Timestamp.h"

namespace signing::timestamp {

namespace {

const char bySystem[] = "on macOS the secure timestamp is requested by the system's codesign";

} // namespace

Outcome<std::string> fetch(const std::string&, std::string_view, std::chrono::milliseconds) {
    return Outcome<std::string>::failure(bySystem);
}

Outcome<Request> request(std::string_view) { return Outcome<Request>::failure(bySystem); }

Outcome<std::string> tokenOf(std::string_view, const Request&) {
    return Outcome<std::string>::failure(bySystem);
}

} // namespace signing::timestamp
