#include "CommandWords.h"

#include "VtError.h"

bool CommandWords::nextOption(std::string& option) {
    if (next >= args.size()) return false;
    if (args[next] == "--") {
        ++next;
        return false;
    }
    if (args[next].empty() || args[next][0] != '-') return false;
    option = args[next++];
    return true;
}

const std::string& CommandWords::value(const std::string& option) {
    if (next >= args.size()) {
        VT_THROW(tstrings::any() << option << " needs a value");
    }
    return args[next++];
}

std::vector<std::string> CommandWords::operands() const {
    return std::vector<std::string>(args.begin() + std::ptrdiff_t(next), args.end());
}
