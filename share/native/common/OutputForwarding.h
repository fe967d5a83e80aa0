// Standard output and standard error of an application that the system's
// launch service started, forwarded to the system log line by line.
//
// Such an application has both streams connected to nothing, so whatever
// the launcher, the runtime, the application or a native library prints is
// lost: a stack trace, the runtime's "Could not find or load main class",
// the JVM's crash notice.  `start` (platform part) replaces file descriptors
// 1 and 2 of the process with the write ends of two pipes whose read ends
// belong to a helper process, forked before the runtime starts:
//
// - The process stays the application's process; the helper is the extra
//   one.  It is forked twice over, so it is nobody's child to reap, and it
//   ends by itself at end of file on both pipes, that is when the
//   application's process (and anything that inherited the streams) is
//   gone.  Being another process, it outlives every way the application
//   ends: a return from main, exit from any thread, abort(), a fatal
//   signal; what was written before reaches it, so the JVM's crash notice
//   and the path of its error file are logged too.  Should the helper end
//   first (killed), the application does not notice: a thread of its
//   process puts the original streams back and what was written goes
//   where it would have gone without the forwarding.
// - The writers' ends stay blocking.  A non-blocking end would make a
//   write fail with EAGAIN whenever the pipe is full, and the runtime's and
//   the application's writers treat that as a lost write; a blocking end
//   loses nothing.  The writer is never stalled by the log instead: the
//   helper's reader only copies from the pipes into memory, and a second
//   thread of the helper hands the lines to the system log.  What the log
//   cannot take in time waits in memory up to `queueBound` bytes, of which
//   standard error has a share of its own (1/`errorShare`), so that a
//   chatty standard output never crowds out the stack trace or the JVM's
//   error that follows it.  Lines that arrive with their stream's share
//   full are dropped whole and counted, until the log has taken half of
//   that share, and the count is then logged on that stream as one line
//   ("N lines dropped") in their place: one gap, not one count line for
//   every line the log takes.
// - The bound: 8 MiB holds some 140,000 lines of 10 bytes, or 75,000 of
//   60 (each counted with `messageOverhead`), many seconds of a slow log,
//   and costs nothing until it is used.
//
// This file holds what that needs besides the platform, in memory:
// `Forwarder` takes the bytes read from either stream and gives the log's
// messages, each line once, in order per stream.  A line is logged without
// its line feed; one longer than `maxMessage` bytes (the unified log of
// macOS keeps 1024 bytes of a message) is split into several messages,
// never cut, and never inside a character; bytes that are not UTF-8 are
// shown as the alert shows them (Utf8::valid), and a NUL, which would end
// the log's message, as U+2400 (the symbol for null).  A line without a final line
// feed is logged at `finish`, and one that grows past `maxPending` bytes
// without a line feed is logged in pieces of that size, so a writer that
// never ends a line cannot fill the helper's memory.  The forwarder also
// keeps the last standard-error lines, for the alert of a failed launch.
#ifndef OUTPUTFORWARDING_H
#define OUTPUTFORWARDING_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace OutputForwarding {

enum Stream { standardOutput = 0, standardError = 1 };

const std::size_t maxMessage = 1000;
const std::size_t maxPending = 64 * 1024;
const std::size_t queueBound = 8 * 1024 * 1024;
// Standard error's own part of the bound: one quarter, the rest standard
// output's.
const std::size_t errorShare = 4;
// What a queued message costs besides its text, counted against the bound.
const std::size_t messageOverhead = 48;
// Standard-error lines kept for the alert: the ten the alert shows and the
// launcher's own line that follows them.
const std::size_t recentLines = 11;
// Of each kept line, at most this many bytes: the alert shows the start of
// a line, and the whole set must pass the helper's reply in one piece.
const std::size_t recentLineBytes = 320;

struct Message {
    Stream stream;
    std::string text;   // valid UTF-8, at most maxMessage bytes, no line feed
};

// The messages of one line (its bytes without the line feed), in order.
std::vector<std::string> split(const std::string& line);

class Forwarder {
public:
    explicit Forwarder(std::size_t bound = queueBound) : bound(bound) {}

    // Bytes read from `stream`; every line they complete is queued.
    void feed(Stream stream, const char* data, std::size_t size);
    // The streams ended: the lines without a line feed are queued, and the
    // count of dropped lines, if any.
    void finish();

    bool empty() const { return queue.empty(); }
    // The oldest queued message; only when not empty.
    Message pop();

    // The last standard-error lines, oldest first, each at most
    // recentLineBytes of its bytes.
    std::vector<std::string> recentErrors() const;

private:
    void line(Stream stream, const std::string& text);
    void push(Stream stream, std::string text);
    void pushDropCount(Stream stream);

    std::size_t bound;
    // Per stream.
    std::size_t queued[2] = {0, 0};     // bytes counted against its share
    std::size_t dropped[2] = {0, 0};    // lines dropped since its last count line
    bool dropping[2] = {false, false};  // until its queue is down to half its share
    std::string pending[2];        // each stream's line so far
    std::deque<Message> queue;
    std::deque<std::string> recent;
};

// The line that stands for `count` dropped lines.
std::string dropLine(std::size_t count);

// The reply that carries `lines` (each without a line feed) and its reading;
// `decodeReply` gives nothing for bytes that are not a whole reply.
std::string encodeReply(const std::vector<std::string>& lines);
bool decodeReply(const std::string& bytes, std::vector<std::string>& lines);

// Platform part.  Starts the forwarding under `identity` (the name the
// system log shows, as for the launcher's error line); false, with nothing
// changed, when it cannot.  Only in a process that has no other thread.
bool start(const std::string& identity);
// Whether `start` succeeded in this process.
bool active();
// The forwarded standard error's last lines (see recentErrors), with all
// that was written before the call; empty when nothing is forwarded or the
// helper does not answer within a second.
std::vector<std::string> recentErrorLines();

} // namespace OutputForwarding

#endif
