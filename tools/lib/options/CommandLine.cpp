#include "options/CommandLine.h"

namespace CommandLine {

namespace {

const Option* find(const Grammar& grammar, const std::string& name) {
    for (const Option& option : grammar.options) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// The option that `word` gives, by its table name, or none.
const Option* optionOf(const Grammar& grammar, const std::string& word) {
    for (const auto& alias : grammar.aliases) {
        if (word == alias.first) {
            return find(grammar, alias.second);
        }
    }
    if (word.compare(0, 2, "--") != 0) {
        return nullptr;
    }
    return find(grammar, word.substr(0, word.find('=')));
}

// What an option of one value, or none, has from each source.
struct Sources {
    std::optional<std::string> fromArgFiles, fromCommandLine;
};

std::string problemOfStray(const Grammar& grammar, const std::vector<Word>& words,
                           std::size_t i) {
    const std::string& text = words[i].text;
    if (text.compare(0, 1, "-") == 0) {
        return "unknown option " + text.substr(0, text.find('=')) + " (see --help)";
    }
    const Option* before = i > 0 ? optionOf(grammar, words[i - 1].text) : nullptr;
    if (before && before->takes == Takes::Nothing && *before->note) {
        return "unexpected argument \"" + text + "\": " + before->name + " takes no value" +
               before->note;
    }
    return "unexpected argument \"" + text + "\": every value follows its option (see --help)";
}

} // namespace

std::vector<Word> words(const std::vector<std::string>& commandLine) {
    std::vector<Word> result;
    for (const std::string& text : commandLine) {
        result.push_back(Word{text, false});
    }
    return result;
}

std::optional<std::string> Given::single(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second.front();
}

std::vector<std::string> Given::all(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>() : it->second;
}

Outcome<Given> read(const std::vector<Word>& words, const Grammar& grammar) {
    Given given;
    std::map<std::string, Sources> sources;
    for (std::size_t i = 0; i != words.size(); ++i) {
        const Word& word = words[i];
        if (grammar.operands && word.text == "--") {
            for (++i; i != words.size(); ++i) {
                given.operands.push_back(words[i].text);
            }
            break;
        }
        const Option* option = optionOf(grammar, word.text);
        if (!option) {
            if (grammar.operands && word.text.compare(0, 1, "-") != 0) {
                given.operands.push_back(word.text);
                continue;
            }
            return Outcome<Given>::failure(problemOfStray(grammar, words, i));
        }
        const std::string name = option->name;
        const std::string::size_type equals =
            word.text.compare(0, 2, "--") == 0 ? word.text.find('=') : std::string::npos;
        std::string value;
        if (option->takes == Takes::Refused) {
            return Outcome<Given>::failure(option->note);
        }
        if (option->takes == Takes::Nothing) {
            if (equals != std::string::npos) {
                return Outcome<Given>::failure(name + " takes no value" + option->note);
            }
        } else if (equals != std::string::npos) {
            value = word.text.substr(equals + 1);
        } else if (i + 1 < words.size() && !optionOf(grammar, words[i + 1].text)) {
            value = words[++i].text;
        } else {
            return Outcome<Given>::failure(name + " needs a value");
        }
        if (option->takes == Takes::Values) {
            given.values[name].push_back(value);
            continue;
        }
        Sources& from = sources[name];
        std::optional<std::string>& held = word.fromArgFile ? from.fromArgFiles : from.fromCommandLine;
        if (held) {
            return Outcome<Given>::failure(name + " is given more than once");
        }
        held = value;
    }
    for (const auto& [name, from] : sources) {
        given.values[name] = {from.fromCommandLine ? *from.fromCommandLine : *from.fromArgFiles};
    }
    return given;
}

} // namespace CommandLine
