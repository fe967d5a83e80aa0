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

// With the queue full, lines are dropped whole and counted; the count is
// logged where they were, and at the end.  The count line itself is never
// dropped, and takes its room in the queue.
TEST(OutputForwarding, DropsWholeLinesPastTheBoundAndSaysHowMany) {
    const std::size_t cost = 1 + OutputForwarding::messageOverhead;
    Forwarder f(2 * cost);
    f.feed(standardOutput, "a\nb\nc\nd\n", 8);
    EXPECT_EQ((Strings{"out: a", "out: b"}), messagesOf(f));
    f.feed(standardError, "e\nf\n", 4);
    EXPECT_EQ((Strings{"err: 2 lines dropped", "err: e"}), messagesOf(f));
    f.feed(standardOutput, "g\nh\ni\n", 6);
    f.finish();
    EXPECT_EQ((Strings{"err: 1 line dropped", "out: g", "err: 2 lines dropped"}),
              messagesOf(f));

    // Once full, the queue takes lines again when the log has taken half.
    Forwarder half(4 * cost);
    half.feed(standardOutput, "1\n2\n3\n4\n5\n", 10);
    half.pop();
    half.feed(standardOutput, "6\n", 2);
    half.pop();
    half.pop();
    half.feed(standardOutput, "7\n", 2);
    half.finish();
    EXPECT_EQ((Strings{"out: 4", "err: 2 lines dropped", "out: 7"}), messagesOf(half));

    Forwarder none(0);
    none.feed(standardOutput, "x", 1);
    none.finish();
    EXPECT_EQ(Strings{"err: 1 line dropped"}, messagesOf(none));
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
