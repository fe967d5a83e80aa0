// Arbitrary bytes as what an application writes on its two streams, in
// arbitrary pieces, with the log taking messages in between, and as a reply
// of the forwarding's helper.  Every message must be valid UTF-8 without a
// line feed or NUL and no longer than the log takes; with room enough, the
// messages of a stream hold exactly its lines; the kept error lines must
// come back whole through a reply.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "OutputForwarding.h"
#include "Utf8.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void take(OutputForwarding::Forwarder& f, std::size_t messages[2]) {
    while (!f.empty()) {
        const OutputForwarding::Message m = f.pop();
        require(m.text.size() <= OutputForwarding::maxMessage);
        require(m.text.find('\n') == std::string::npos);
        // The log takes a C string.
        require(m.text.find('\0') == std::string::npos);
        require(Utf8::valid(m.text) == m.text);
        ++messages[m.stream];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> decoded;
    OutputForwarding::decodeReply(bytes, decoded);
    if (size == 0) {
        return 0;
    }
    // The first byte: a small queue (drops) or room enough.
    const bool small = (data[0] & 1) != 0;
    OutputForwarding::Forwarder f(small ? 256 : OutputForwarding::queueBound);
    std::size_t lineFeeds[2] = {0, 0};
    std::size_t messages[2] = {0, 0};
    // Then pieces: a header byte (stream, length up to 63, whether the log
    // takes what is queued) and that many bytes.
    for (std::size_t i = 1; i < size;) {
        const uint8_t header = data[i++];
        const auto stream = static_cast<OutputForwarding::Stream>(header & 1);
        const std::size_t length = std::min<std::size_t>((header >> 1) & 0x3f, size - i);
        for (std::size_t k = 0; k != length; ++k) {
            lineFeeds[stream] += data[i + k] == '\n';
        }
        f.feed(stream, reinterpret_cast<const char*>(data + i), length);
        i += length;
        if (header & 0x80) {
            take(f, messages);
        }
    }
    f.finish();
    take(f, messages);
    if (!small) {
        // A message for every line at least.
        require(messages[0] >= lineFeeds[0]);
        require(messages[1] >= lineFeeds[1]);
    }
    const std::vector<std::string> recent = f.recentErrors();
    require(recent.size() <= OutputForwarding::recentLines);
    std::vector<std::string> back;
    require(OutputForwarding::decodeReply(OutputForwarding::encodeReply(recent), back));
    require(back == recent);
    return 0;
}
