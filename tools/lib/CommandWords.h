// The words of a tool's command line, read in turn: its options (every
// word up to "--", which is dropped, or up to the first that does not
// begin with "-"), each option's value (the word after it), then the
// operands.  A missing value raises the usage error "OPTION needs a value".
#ifndef COMMANDWORDS_H
#define COMMANDWORDS_H

#include <string>
#include <vector>

class CommandWords {
public:
    explicit CommandWords(std::vector<std::string> args) : args(std::move(args)) {}

    // The next option into `option`; false once the options end.
    bool nextOption(std::string& option);
    // The word after the option just read.
    const std::string& value(const std::string& option);
    // What follows the options.
    std::vector<std::string> operands() const;

private:
    std::vector<std::string> args;
    std::size_t next = 0;
};

#endif
