// The tools' command-line reader: the two forms of a value, the options
// given both in an argument file and on the command line, operands, and the
// usage errors, each as the whole message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/CommandLine.h"

namespace {

using CommandLine::Takes;

// A word that starts with "file:" is an argument file's.
std::vector<CommandLine::Word> words(const std::vector<std::string>& texts) {
    std::vector<CommandLine::Word> result;
    for (const std::string& text : texts) {
        const bool fromFile = text.compare(0, 5, "file:") == 0;
        result.push_back({fromFile ? text.substr(5) : text, fromFile});
    }
    return result;
}

// What was read, as "NAME=VALUE ..." then "| OPERAND ...", or the problem.
std::string shown(const std::vector<std::string>& texts, bool operands) {
    const CommandLine::Grammar grammar = {
        {{"--key", Takes::OneValue},
         {"--force", Takes::Nothing, "; a note"},
         {"--path", Takes::Values},
         {"--password", Takes::Refused, "--password is not taken"}},
        {{"-f", "--force"}},
        operands,
    };
    const Outcome<CommandLine::Given> given = CommandLine::read(words(texts), grammar);
    if (!given) {
        return given.problem();
    }
    std::string text;
    for (const auto& [name, values] : given->values) {
        for (const std::string& value : values) {
            text += name + "=" + value + " ";
        }
    }
    text += "|";
    for (const std::string& operand : given->operands) {
        text += " " + operand;
    }
    return text;
}

TEST(ToolLibCommandLine, ReadsValuesSourcesAndOperands) {
    const struct {
        std::vector<std::string> words;
        bool operands;
        std::string read;
    } cases[] = {
        {{"--key", "k", "-f", "--path", "a", "--path=b"}, false, "--force= --key=k --path=a --path=b |"},
        {{"--key=k"}, false, "--key=k |"},
        {{"--key=--force"}, false, "--key=--force |"},
        {{"--key", ""}, false, "--key= |"},
        {{"--key", "-x"}, false, "--key=-x |"},
        // The command line wins over an argument file, wherever the file is.
        {{"file:--key", "file:k1", "--key", "k2"}, false, "--key=k2 |"},
        {{"--key=k2", "file:--key=k1"}, false, "--key=k2 |"},
        {{"file:--force", "--force"}, false, "--force= |"},
        {{"file:--path", "file:a", "--path", "b", "file:--path=c"}, false,
         "--path=a --path=b --path=c |"},
        {{"a", "--key", "k", "b", "--", "--force", "-x"}, true, "--key=k | a b --force -x"},
        // Refusals.
        {{"--key", "k1", "--key", "k2"}, false, "--key is given more than once"},
        {{"file:--key=k1", "file:--key=k2", "--key=k3"}, false, "--key is given more than once"},
        {{"--force", "-f"}, false, "--force is given more than once"},
        {{"--key"}, false, "--key needs a value"},
        {{"--key", "--force"}, false, "--key needs a value"},
        {{"--key", "-f"}, false, "--key needs a value"},
        {{"--force=yes"}, false, "--force takes no value; a note"},
        {{"--force", "yes"}, false, "unexpected argument \"yes\": --force takes no value; a note"},
        {{"yes"}, false, "unexpected argument \"yes\": every value follows its option (see --help)"},
        {{"--", "a"}, false, "unknown option -- (see --help)"},
        {{"--kye=k"}, true, "unknown option --kye (see --help)"},
        {{"-x"}, true, "unknown option -x (see --help)"},
        {{"--password", "x"}, true, "--password is not taken"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read, shown(c.words, c.operands)) << testing::PrintToString(c.words);
    }
}

} // namespace
