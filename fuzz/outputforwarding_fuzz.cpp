// Arbitrary bytes as what an application writes on its two streams, in
// arbitrary pieces, with the log taking messages in between, and as a reply
// of the forwarding's helper.  Every message must be valid UTF-8 without a
// line feed or NUL and no longer than the log takes; with room enough, the
// messages of a stream hold exactly its lines; the kept error lines must
// come back whole through a reply.  The same pieces also go through the
// forwarding itself, started once in this process (its pipes kept beside
// the fuzzer's own standard streams, so that its findings stay readable):
// the helper must answer with the standard-error lines that a forwarder
// given all of this process's pieces keeps.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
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

// The forwarding's pipes, and a forwarder fed what they were fed.
int pipes[2] = {-1, -1};
OutputForwarding::Forwarder* mirror = nullptr;

void forward(OutputForwarding::Stream stream, const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = write(pipes[stream], data + at, size - at);
        require(n > 0);
        at += std::size_t(n);
    }
    mirror->feed(stream, data, size);
    while (!mirror->empty()) {
        mirror->pop();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int originals[2] = {fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3),
                              fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)};
    if (!OutputForwarding::start("outputforwarding_fuzz")) {
        std::perror("outputforwarding_fuzz: no forwarding");
        std::exit(1);
    }
    for (int stream = 0; stream != 2; ++stream) {
        pipes[stream] = fcntl(stream + 1, F_DUPFD_CLOEXEC, 3);
        dup2(originals[stream], stream + 1);
        close(originals[stream]);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    mirror = new OutputForwarding::Forwarder();
    return 0;
}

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
        forward(stream, reinterpret_cast<const char*>(data + i), length);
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
    require(OutputForwarding::recentErrorLines() == mirror->recentErrors());
    return 0;
}
