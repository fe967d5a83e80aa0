// The command lines of the packagers' tools, read against one table of the
// options a tool takes, so that an option shared by two tools is declared
// once and spelt the same in both.
//
// GNU style: `--name VALUE` or `--name=VALUE`, options in any order.  A
// value never swallows an option: `--name --force` is refused,
// `--name=--force` is a name.  An option that takes one value, or none, is
// given at most once from each source: the command line, and the argument
// files (ArgFile.h) together; given in both, the command line's wins.  An
// option that takes values collects them all, in order.  Words that are no
// option are operands where the tool takes them (after `--`, every word is
// one), and a usage error otherwise.
//
// Never raises: a usage error is one line naming the option.  Written here
// rather than on a parser library such as CLI11: the usage errors are the
// tools' own whole lines, and a value that never takes a known option's
// name and an argument file's place below the command line are rules of
// their own, which such a library would need bending to keep.
#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"

namespace CommandLine {

enum class Takes {
    Nothing,  // a flag
    OneValue,
    Values,   // repeatable
    Refused,  // known, never taken: its note is the whole message
};

struct Option {
    const char* name;
    Takes takes;
    // A flag's: what follows "NAME takes no value" when it is given one.
    const char* note = "";
};

struct Grammar {
    std::vector<Option> options;
    // Short spellings, each of an option of the table.
    std::vector<std::pair<std::string, std::string>> aliases;
    bool operands = false;
};

// A word of the command line, or of an argument file.
struct Word {
    std::string text;
    bool fromArgFile = false;
};

std::vector<Word> words(const std::vector<std::string>& commandLine);

struct Given {
    // By an option's name; a flag has one empty value.
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> operands;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::optional<std::string> single(const std::string& name) const;
    std::vector<std::string> all(const std::string& name) const;
};

Outcome<Given> read(const std::vector<Word>& words, const Grammar& grammar);

} // namespace CommandLine

#endif
