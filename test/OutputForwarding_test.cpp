// What the forwarding makes of the bytes read from the two streams: the
// log's messages, the count of dropped lines, the lines kept for the alert,
// and the helper's reply.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OutputForwarding.h"

using OutputForwarding::Forwarder;
using OutputForwarding::maxMessage;
using OutputForwarding::maxPending;
using OutputForwarding::standardError;
using OutputForwarding::standardOutput;

namespace {

typedef std::vector<std::pair<OutputForwarding::Stream, std::string>> Chunks;
typedef std::vector<std::string> Strings;

// Every message, "out: " or "err: " and its text.
Strings messagesOf(Forwarder& f) {
    Strings result;
    while (!f.empty()) {
        const OutputForwarding::Message m = f.pop();
        result.push_back((m.stream == standardOutput ? "out: " : "err: ") + m.text);
    }
    return result;
}

Strings forward(const Chunks& chunks, std::size_t bound = OutputForwarding::queueBound) {
    Forwarder f(bound);
    for (const auto& c : chunks) {
        f.feed(c.first, c.second.data(), c.second.size());
    }
    f.finish();
    return messagesOf(f);
}

TEST(OutputForwarding, MakesOneMessageOfEachLineInOrderPerStream) {
    const std::string e = "\xc3\xa9";   // one character in two bytes
    const std::string longLine = std::string(maxMessage - 1, 'a') + e + "bc";
    const struct {
        const char* name;
        Chunks chunks;
        Strings messages;
    } cases[] = {
        {"lines of both streams", {{standardOutput, "a\nb\n"}, {standardError, "c\n"}},
         {"out: a", "out: b", "err: c"}},
        {"a line in pieces, the streams' lines apart",
         {{standardOutput, "he"}, {standardError, "x"}, {standardOutput, "llo\nw"},
          {standardError, "y\n"}, {standardOutput, "orld\n"}},
         {"out: hello", "err: xy", "out: world"}},
        {"no final line feed", {{standardOutput, "a\nlast"}, {standardError, "err"}},
         {"out: a", "out: last", "err: err"}},
        {"empty lines stay", {{standardOutput, "\n\nx\n"}}, {"out: ", "out: ", "out: x"}},
        {"a carriage return stays", {{standardOutput, "a\r\n"}}, {"out: a\r"}},
        {"nothing at all", {}, {}},
        {"bytes that are not UTF-8, as the alert shows them", {{standardError, "\xff\xe9t\xc3\xa9\n"}},
         {"err: \xc3\xbf\xc3\xa9t\xc3\xa9"}},
        {"a NUL byte: the whole line, the NUL as its symbol",
         {{standardError, std::string("a\0b\0\n", 5)}},
         {"err: a\xe2\x90\x80" "b\xe2\x90\x80"}},
        {"a line of exactly the longest message", {{standardOutput, std::string(maxMessage, 'a') + "\n"}},
         {"out: " + std::string(maxMessage, 'a')}},
        {"a longer line is split, not inside a character", {{standardOutput, longLine + "\n"}},
         {"out: " + std::string(maxMessage - 1, 'a'), "out: " + e + "bc"}},
        {"a stray byte's character is not split either",
         {{standardOutput, std::string(maxMessage - 1, 'a') + "\xff\n"}},
         {"out: " + std::string(maxMessage - 1, 'a'), "out: \xc3\xbf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.messages, forward(c.chunks));
    }
}

// A writer that never ends a line is logged in pieces of the longest
// pending line, each split into messages; nothing is lost.
TEST(OutputForwarding, ALineThatNeverEndsIsLoggedInPieces) {
    const std::string chunk(maxPending / 4, 'x');
    Forwarder f;
    for (int i = 0; i != 9; ++i) {
        f.feed(standardOutput, chunk.data(), chunk.size());
    }
    EXPECT_FALSE(f.empty());
    f.finish();
    std::string all;
    std::size_t longest = 0;
    for (const std::string& m : messagesOf(f)) {
        all += m.substr(5);
        longest = std::max(longest, m.size() - 5);
    }
    EXPECT_EQ(9 * chunk.size(), all.size());
    EXPECT_EQ(maxMessage, longest);
}

// With a stream's share of the queue full, its lines are dropped whole and
// counted; the count is logged on that stream where they were, and at the
// end.  The count line itself is never dropped, and takes its room in the
// queue.  Of a bound of four lines, standard error has one of its own.
TEST(OutputForwarding, DropsWholeLinesPastTheBoundAndSaysHowMany) {
    const std::size_t cost = 1 + OutputForwarding::messageOverhead;
    Forwarder f(4 * cost);
    f.feed(standardOutput, "a\nb\nc\nd\ne\n", 10);
    EXPECT_EQ((Strings{"out: a", "out: b", "out: c"}), messagesOf(f));
    f.feed(standardError, "e\nf\n", 4);
    EXPECT_EQ((Strings{"err: e"}), messagesOf(f));
    f.feed(standardOutput, "g\nh\ni\nj\n", 8);
    f.finish();
    EXPECT_EQ((Strings{"out: 2 lines dropped", "out: g", "out: 3 lines dropped",
                       "err: 1 line dropped"}),
              messagesOf(f));

    // Once full, a stream's share takes lines again when the log has taken
    // half of it.
    Forwarder half(4 * cost);
    half.feed(standardOutput, "1\n2\n3\n4\n5\n", 10);
    half.pop();
    half.feed(standardOutput, "6\n", 2);
    half.pop();
    half.feed(standardOutput, "7\n", 2);
    half.finish();
    EXPECT_EQ((Strings{"out: 3", "out: 3 lines dropped", "out: 7"}), messagesOf(half));

    Forwarder none(0);
    none.feed(standardOutput, "x", 1);
    none.finish();
    EXPECT_EQ(Strings{"out: 1 line dropped"}, messagesOf(none));
}

// A standard output that fills the queue faster than the log takes it
// leaves standard error its share: the stack trace is logged.
TEST(OutputForwarding, AChattyStandardOutputLeavesStandardErrorItsShare) {
    Forwarder f;
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i != 200000; ++i) {
            text += "line " + std::to_string(i) + "\n";
        }
        return text;
    }();
    f.feed(standardOutput, lines.data(), lines.size());
    const std::string trace = "Exception in thread \"main\"\n";
    f.feed(standardError, trace.data(), trace.size());
    f.finish();
    Strings errors;
    for (const std::string& m : messagesOf(f)) {
        if (m.compare(0, 5, "err: ") == 0) {
            errors.push_back(m);
        }
    }
    EXPECT_EQ(Strings{"err: Exception in thread \"main\""}, errors);
}

TEST(OutputForwarding, KeepsTheLastErrorLinesForTheAlert) {
    Forwarder f;
    std::string text;
    for (int i = 1; i <= 13; ++i) {
        text += "e" + std::to_string(i) + "\n";
    }
    text += std::string(OutputForwarding::recentLineBytes + 5, 'z') + "\n";
    f.feed(standardError, text.data(), text.size());
    f.feed(standardOutput, "not an error\n", 13);
    Strings expected;
    for (int i = 4; i <= 13; ++i) {
        expected.push_back("e" + std::to_string(i));
    }
    expected.push_back(std::string(OutputForwarding::recentLineBytes, 'z'));
    EXPECT_EQ(expected, f.recentErrors());
    // Dropped lines are kept all the same: the alert needs the last ones.
    Forwarder full(0);
    full.feed(standardError, "x\n", 2);
    EXPECT_EQ(Strings{"x"}, full.recentErrors());
}

TEST(OutputForwarding, TheReplyCarriesTheLinesWhole) {
    const Strings sets[] = {{}, {""}, {"a", "", "b c"}, {std::string("nul\0byte", 8)}};
    for (const Strings& lines : sets) {
        Strings decoded{"stale"};
        EXPECT_TRUE(OutputForwarding::decodeReply(OutputForwarding::encodeReply(lines), decoded));
        EXPECT_EQ(lines, decoded);
    }
    const std::string incomplete[] = {"", "3", "3:", "3:ab", "3:abcd\n", "x:", ":", "1:a",
                                      "-1:", "99999999999:"};
    for (const std::string& bytes : incomplete) {
        SCOPED_TRACE(bytes);
        Strings decoded;
        EXPECT_FALSE(OutputForwarding::decodeReply(bytes, decoded));
    }
}

} // namespace
