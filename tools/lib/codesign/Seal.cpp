#include "codesign/Seal.h"

#include <regex.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Plist.h"

namespace signing::seal {

struct Rules::Compiled {
    Rule rule;
    regex_t regex;
    bool compiled = false;
    ~Compiled() {
        if (compiled) {
            regfree(&regex);
        }
    }
};

Rules::Rules() = default;
Rules::~Rules() = default;
Rules::Rules(Rules&&) noexcept = default;
Rules& Rules::operator=(Rules&&) noexcept = default;

bool Rules::add(const Rule& rule) {
    auto compiled = std::make_unique<Compiled>();
    compiled->rule = rule;
    compiled->compiled =
        regcomp(&compiled->regex, rule.pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
    if (!compiled->compiled) {
        return false;
    }
    rules.push_back(std::move(compiled));
    return true;
}

const Rule* Rules::find(const std::string& path) const {
    const Rule* best = nullptr;
    for (const auto& compiled : rules) {
        if (regexec(&compiled->regex, path.c_str(), 0, nullptr, 0) != 0) {
            continue;
        }
        if (compiled->rule.exclude) {
            return &compiled->rule;
        }
        if (!best || compiled->rule.weight > best->weight) {
            best = &compiled->rule;
        }
    }
    return best;
}

std::size_t Rules::size() const { return rules.size(); }

const Entry* Resources::find(const std::string& path) const {
    for (const Entry& entry : files2) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

namespace {

using Plist::Kind;
using Out = Outcome<Resources>;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The positions of all the rules' patterns together once every repetition
// count ({m,n}) is multiplied out, as glibc's regcomp builds them: a 20-byte
// pattern such as ((a{100}){100}){100} becomes a million positions and
// takes a second to compile.  The rules macOS writes are plain, some dozens
// of positions each.
const std::uint64_t maxPatternPositions = 2048;

// Positions past which the count stops growing, so that it cannot wrap.
const std::uint64_t positionsCap = std::uint64_t(1) << 40;

std::uint64_t saturated(std::uint64_t n) { return n < positionsCap ? n : positionsCap; }

std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > positionsCap / b ? positionsCap : a * b;
}

// The end of the bracket expression that opens at `at`, just past its ']'.
std::size_t bracketEnd(std::string_view p, std::size_t at) {
    std::size_t i = at + 1;
    if (i < p.size() && p[i] == '^') {
        ++i;
    }
    if (i < p.size() && p[i] == ']') {
        ++i;
    }
    while (i < p.size() && p[i] != ']') {
        const bool classOpens = p[i] == '[' && i + 1 < p.size() &&
                                (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=');
        if (classOpens) {
            const std::size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
            i = close == std::string_view::npos ? p.size() : close + 2;
        } else {
            ++i;
        }
    }
    return i < p.size() ? i + 1 : p.size();
}

// The count an interval that opens at `at` ("{m}", "{m,}", "{m,n}") repeats
// its atom, and its end; none when it is no interval.
std::optional<std::pair<std::uint64_t, std::size_t>> interval(std::string_view p, std::size_t at) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool comma = false;
    bool digits = false;
    for (std::size_t i = at + 1; i < p.size(); ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            std::uint64_t& n = comma ? high : low;
            n = saturated(n * 10 + std::uint64_t(c - '0'));
            digits = true;
        } else if (c == ',' && !comma) {
            comma = true;
        } else if (c == '}' && digits) {
            // "{m,}" repeats without end: regcomp spells out m + 1.
            const std::uint64_t count = !comma ? low : high ? std::max(low, high) : low + 1;
            return std::make_pair(count, i + 1);
        } else {
            break;
        }
    }
    return std::nullopt;
}

// The positions of `pattern` with its counts multiplied out; "" or what
// makes it one this check will not compile.
std::string patternCost(std::string_view p, std::uint64_t& positions) {
    std::vector<std::uint64_t> groups{0};
    std::uint64_t last = 0;
    std::size_t i = 0;
    // Whether the token before is a repetition: POSIX leaves one repeated
    // again ("a++", "a*{2}") undefined, and glibc's compile time doubles
    // with each.
    bool afterRepetition = false;
    while (i < p.size()) {
        const char c = p[i];
        const bool repetition = c == '*' || c == '+' || c == '?' || (c == '{' && interval(p, i));
        if (repetition && afterRepetition) {
            return "repeats a repetition (" + quoted(std::string(p.substr(i - 1, 2))) +
                   "), which POSIX leaves undefined";
        }
        afterRepetition = repetition;
        if (c == '\\' && i + 1 < p.size()) {
            if (p[i + 1] >= '1' && p[i + 1] <= '9') {
                // glibc's matcher backtracks over back-references without
                // bound: (a*)*\1\1b never ends on a long path.
                return "refers back to a group (\\" + std::string(1, p[i + 1]) +
                       "), which this check does not match";
            }
            last = 1;
            i += 2;
        } else if (c == '[') {
            last = 1;
            i = bracketEnd(p, i);
        } else if (c == '(') {
            groups.push_back(0);
            last = 0;
            ++i;
            continue;
        } else if (c == ')' && groups.size() > 1) {
            last = groups.back();
            groups.pop_back();
            ++i;
        } else if (c == '{' && interval(p, i)) {
            const auto [count, end] = *interval(p, i);
            groups.back() = saturated(groups.back() + product(last, count ? count - 1 : 0));
            last = product(last, count);
            i = end;
            continue;
        } else if (c == '*' || c == '+' || c == '?' || c == '|' || c == '^' || c == '$') {
            last = c == '|' ? 0 : last;
            ++i;
            continue;
        } else {
            last = 1;
            ++i;
        }
        groups.back() = saturated(groups.back() + last);
    }
    for (const std::uint64_t group : groups) {
        positions = saturated(positions + group);
    }
    return "";
}

// A hash of `size` bytes under `key`, or the reason it is not one.
std::string readHash(const Plist::Value& entry, const char* key, std::size_t size,
                     const std::string& path, std::optional<std::string>& out) {
    const Plist::Value* value = entry.find(key);
    if (!value) {
        return "";
    }
    if (value->kind != Kind::Data) {
        return std::string("the ") + key + " of " + quoted(path) + " is not data";
    }
    if (value->bytes.size() != size) {
        return std::string("the ") + key + " of " + quoted(path) + " is " +
               std::to_string(value->bytes.size()) + " bytes long, not " + std::to_string(size);
    }
    out = value->bytes;
    return "";
}

bool flag(const Plist::Value& dict, const char* key) {
    const Plist::Value* v = dict.find(key);
    return v && v->kind == Kind::Boolean && v->boolean;
}

std::string readEntry(const std::string& path, const Plist::Value& value, Entry& entry) {
    entry.path = path;
    if (value.kind == Kind::Data) {
        // The first form: the SHA-1 alone.
        if (value.bytes.size() != 20) {
            return "the hash of " + quoted(path) + " is " + std::to_string(value.bytes.size()) +
                   " bytes long, not 20";
        }
        entry.hash = value.bytes;
        return "";
    }
    if (value.kind != Kind::Dict) {
        return "the entry of " + quoted(path) + " is neither a dictionary nor data";
    }
    for (const auto& [key, size, slot] :
         {std::tuple<const char*, std::size_t, std::optional<std::string>*>{"hash", 20, &entry.hash},
          {"hash2", 32, &entry.hash2}}) {
        std::string problem = readHash(value, key, size, path, *slot);
        if (!problem.empty()) {
            return problem;
        }
    }
    entry.optional = flag(value, "optional");
    if (const Plist::Value* target = value.find("symlink")) {
        if (target->kind != Kind::String) {
            return "the symlink of " + quoted(path) + " is not a string";
        }
        entry.symlink = target->bytes;
    }
    std::optional<std::string> cdhash;
    std::string problem = readHash(value, "cdhash", 20, path, cdhash);
    if (!problem.empty()) {
        return problem;
    }
    if (cdhash) {
        const std::string* requirement = value.findString("requirement");
        entry.nested = Nested{*cdhash, requirement ? *requirement : std::string()};
    }
    if (!entry.hash && !entry.hash2 && !entry.symlink && !entry.nested) {
        return "the entry of " + quoted(path) + " holds no hash, cdhash or symlink";
    }
    return "";
}

const char* const ruleKeys[] = {"omit", "optional", "nested", "weight"};

} // namespace

Out read(std::string_view bytes) {
    const auto plist = Plist::parse(bytes);
    if (!plist) {
        return Out::failure("CodeResources " + plist.problem());
    }
    if (plist->kind != Kind::Dict) {
        return Out::failure("CodeResources does not hold a dictionary");
    }
    const Plist::Value* files2 = plist->find("files2");
    const Plist::Value* rules2 = plist->find("rules2");
    if (!files2 || files2->kind != Kind::Dict) {
        return Out::failure("CodeResources has no files2 dictionary (the seal of macOS 10.9 and later)");
    }
    if (!rules2 || rules2->kind != Kind::Dict) {
        return Out::failure("CodeResources has no rules2 dictionary");
    }
    Resources out;
    for (const auto& [path, value] : files2->entries) {
        Entry entry;
        std::string problem = readEntry(path, value, entry);
        if (!problem.empty()) {
            return Out::failure("CodeResources: " + problem);
        }
        out.files2.push_back(std::move(entry));
    }
    std::uint64_t positions = 0;
    for (const auto& [pattern, value] : rules2->entries) {
        Rule rule;
        rule.pattern = pattern;
        std::string problem;
        if (value.kind == Kind::Boolean) {
            rule.exclude = !value.boolean;
        } else if (value.kind == Kind::Dict) {
            for (const auto& entry : value.entries) {
                bool known = false;
                for (const char* key : ruleKeys) {
                    known = known || entry.first == key;
                }
                if (!known) {
                    problem = "has the key " + quoted(entry.first) + ", which this check does not know";
                    break;
                }
            }
            rule.omit = flag(value, "omit");
            rule.optional = flag(value, "optional");
            rule.nested = flag(value, "nested");
            if (const Plist::Value* weight = value.find("weight")) {
                if (weight->kind == Kind::Real) {
                    rule.weight = weight->real;
                } else if (weight->kind == Kind::Integer) {
                    rule.weight = double(weight->integer);
                } else {
                    problem = "has a weight that is not a number";
                }
            }
        } else {
            problem = "is neither a boolean nor a dictionary";
        }
        if (problem.empty()) {
            std::uint64_t after = positions;
            problem = patternCost(pattern, after);
            if (problem.empty() && after > maxPatternPositions) {
                problem = "takes the rules past " + std::to_string(maxPatternPositions) +
                          " positions once its repetition counts are multiplied out, more than "
                          "this check compiles";
            } else if (problem.empty()) {
                positions = after;
            }
        }
        if (problem.empty() && !out.rules2.add(rule)) {
            problem = "is not a regular expression macOS takes";
        }
        if (!problem.empty()) {
            out.problems.push_back("the seal's rule " + quoted(pattern) + " " + problem +
                                   ": the files it decides are not checked as macOS would");
        }
    }
    return out;
}

} // namespace signing::seal
