#include "codesign/Seal.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Plist.h"
#include "codesign/SealPattern.h"

namespace signing::seal {

struct Rules::Compiled {
    Rule rule;
    std::unique_ptr<Pattern> pattern;
};

Rules::Rules() = default;
Rules::~Rules() = default;
Rules::Rules(Rules&&) noexcept = default;
Rules& Rules::operator=(Rules&&) noexcept = default;

const Rule* Rules::find(const std::string& path) const {
    const Rule* best = nullptr;
    for (const auto& compiled : rules) {
        if (!compiled->pattern->matches(path)) {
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
// count ({m,n}) is multiplied out, as an NFA engine builds them: a 20-byte
// pattern such as ((a{100}){100}){100} becomes a million positions.  The
// rules macOS writes are plain, some dozens of positions each.
const std::uint64_t maxPatternPositions = 2048;

// RE_DUP_MAX: the largest repetition count POSIX engines take.
const std::uint64_t maxRepetitionCount = 255;

// The largest product of the counts of repetitions nested in one another
// that RE2 compiles ("(a{45}){45}" passes it).
const std::uint64_t maxNestedCount = 1000;

// Positions past which the count stops growing, so that it cannot wrap.
const std::uint64_t positionsCap = std::uint64_t(1) << 40;

std::uint64_t saturated(std::uint64_t n) { return n < positionsCap ? n : positionsCap; }

std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > positionsCap / b ? positionsCap : a * b;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAlnum(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char* const characterClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                        "lower", "print", "punct", "space", "upper", "xdigit"};

// The bracket expression that opens at `at`, copied to `out` with its
// backslashes doubled; its end just past ']', or the reason it is not one.
std::string bracket(std::string_view p, std::size_t& at, std::string& out) {
    std::size_t i = at + 1;
    out += '[';
    if (i < p.size() && p[i] == '^') {
        out += p[i++];
    }
    if (i < p.size() && p[i] == ']') {
        out += p[i++];
    }
    while (i < p.size() && p[i] != ']') {
        if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == '.' || p[i + 1] == '=')) {
            return "holds a collating element (" + quoted(std::string(p.substr(i, 2))) +
                   "), which this check does not match";
        }
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const std::size_t close = p.find(":]", i + 2);
            const std::string name(p.substr(i + 2, close == std::string_view::npos ? 0 : close - i - 2));
            bool known = false;
            for (const char* c : characterClasses) {
                known = known || name == c;
            }
            if (close == std::string_view::npos || !known) {
                return "names a character class POSIX does not have";
            }
            out += std::string(p.substr(i, close + 2 - i));
            i = close + 2;
            continue;
        }
        out += p[i] == '\\' ? "\\\\" : std::string(1, p[i]);
        ++i;
    }
    if (i >= p.size()) {
        return "opens a bracket expression it never closes";
    }
    out += ']';
    at = i + 1;
    return "";
}

// The repetition count of the interval that opens at `at` ("{m}", "{m,}",
// "{m,n}") as the positions it multiplies, and its end; none when it is no
// interval or counts past maxRepetitionCount.
struct Interval {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool bounded = true;
    std::size_t end = 0;
};

std::optional<Interval> interval(std::string_view p, std::size_t at) {
    Interval out;
    bool comma = false;
    bool digits = false;
    for (std::size_t i = at + 1; i < p.size(); ++i) {
        const char c = p[i];
        if (isDigit(c)) {
            std::uint64_t& n = comma ? out.high : out.low;
            n = saturated(n * 10 + std::uint64_t(c - '0'));
            digits = digits || !comma;
        } else if (c == ',' && !comma && digits) {
            comma = true;
            out.bounded = false;
        } else if (c == '}' && digits) {
            out.bounded = !comma || p[i - 1] != ',';
            if (!comma) {
                out.high = out.low;
            }
            out.end = i + 1;
            return out;
        } else {
            break;
        }
    }
    return std::nullopt;
}

// Checks `pattern` against the grammar of the rules and counts its
// positions into `positions`; "" and the pattern as it is compiled in
// `out`, or what keeps it out.  Iterative, so that no nesting exhausts the
// stack.
std::string checkPattern(std::string_view p, std::uint64_t& positions, std::string& out) {
    // The positions of each open group, the outermost first, and the
    // largest product of nested counts in it.
    struct Group {
        std::uint64_t positions = 0;
        std::uint64_t nested = 1;
    };
    std::vector<Group> groups{Group{}};
    std::uint64_t last = 0;
    std::uint64_t lastNested = 1;
    // An atom stands before: a repetition may follow.
    bool repeatable = false;
    // The token before is a repetition: POSIX leaves one repeated again
    // ("a++", "a*{2}") undefined.
    bool afterRepetition = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        const bool repetition = c == '*' || c == '+' || c == '?' || c == '{';
        if (repetition) {
            if (afterRepetition) {
                return "repeats a repetition (" + quoted(std::string(p.substr(i - 1, 2))) +
                       "), which POSIX leaves undefined";
            }
            if (!repeatable) {
                return "repeats nothing (" + quoted(std::string(1, c)) + " at " + std::to_string(i) +
                       "), which POSIX leaves undefined";
            }
            if (c == '{') {
                const auto count = interval(p, i);
                if (!count) {
                    return "has a \"{\" that begins no repetition count (\"\\{\" is the character)";
                }
                if (count->low > maxRepetitionCount || count->high > maxRepetitionCount) {
                    return "repeats more than " + std::to_string(maxRepetitionCount) +
                           " times, more than POSIX engines take";
                }
                if (count->bounded && count->high < count->low) {
                    return "has a repetition count whose end comes before its start";
                }
                lastNested = product(lastNested, count->bounded ? count->high : count->low);
                if (lastNested > maxNestedCount) {
                    return "nests repetition counts whose product passes " +
                           std::to_string(maxNestedCount) + ", more than this check compiles";
                }
                groups.back().nested = std::max(groups.back().nested, lastNested);
                // "{m,}" repeats without end: an NFA spells out m + 1.
                const std::uint64_t n = count->bounded ? count->high : count->low + 1;
                groups.back().positions =
                    saturated(groups.back().positions + product(last, n ? n - 1 : 0));
                last = product(last, n);
                out += std::string(p.substr(i, count->end - i));
                i = count->end;
            } else {
                out += c;
                ++i;
            }
            afterRepetition = true;
            repeatable = false;
            continue;
        }
        afterRepetition = false;
        if (c == '\0') {
            return "holds a NUL byte";
        }
        if (c == '\\') {
            if (i + 1 >= p.size()) {
                return "ends in a backslash";
            }
            const char e = p[i + 1];
            if (isDigit(e)) {
                return "refers back to a group (\\" + std::string(1, e) +
                       "), which this check does not match";
            }
            // Letters and \< \> \` \' are words and anchors to some
            // engines and plain characters to others.
            if (isAlnum(e) || e == '<' || e == '>' || e == '`' || e == '\'' ||
                static_cast<unsigned char>(e) < 0x20 || static_cast<unsigned char>(e) >= 0x7f) {
                return "escapes " + quoted(std::string(1, e)) +
                       ", which regular-expression engines read differently";
            }
            out += std::string(p.substr(i, 2));
            i += 2;
            last = 1;
            lastNested = 1;
            repeatable = true;
        } else if (c == '[') {
            const std::string problem = bracket(p, i, out);
            if (!problem.empty()) {
                return problem;
            }
            last = 1;
            lastNested = 1;
            repeatable = true;
        } else if (c == '(') {
            groups.push_back(Group{});
            out += c;
            ++i;
            last = 0;
            repeatable = false;
            continue;
        } else if (c == ')') {
            if (groups.size() == 1) {
                return "closes a group it never opened";
            }
            // A group is a position of its own, empty or not: "(){200}"
            // costs as much as "(a){200}".
            last = std::max<std::uint64_t>(groups.back().positions, 1);
            lastNested = groups.back().nested;
            groups.pop_back();
            groups.back().nested = std::max(groups.back().nested, lastNested);
            out += c;
            ++i;
            repeatable = true;
        } else if (c == '|' || c == '^' || c == '$') {
            out += c;
            ++i;
            last = 0;
            repeatable = false;
            continue;
        } else {
            out += c;
            ++i;
            last = 1;
            lastNested = 1;
            repeatable = true;
        }
        groups.back().positions = saturated(groups.back().positions + last);
    }
    if (groups.size() > 1) {
        return "opens a group it never closes";
    }
    positions = saturated(positions + groups.back().positions);
    return "";
}

} // namespace

std::string Rules::add(const Rule& rule) {
    std::uint64_t after = positions;
    std::string normal;
    std::string problem = checkPattern(rule.pattern, after, normal);
    if (!problem.empty()) {
        return problem;
    }
    if (after > maxPatternPositions) {
        return "takes the rules past " + std::to_string(maxPatternPositions) +
               " positions once its repetition counts are multiplied out, more than this check "
               "compiles";
    }
    auto compiled = std::make_unique<Compiled>();
    compiled->rule = rule;
    compiled->pattern = Pattern::compile(normal);
    if (!compiled->pattern) {
        return "is not a regular expression macOS takes";
    }
    positions = after;
    rules.push_back(std::move(compiled));
    return "";
}

namespace {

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

// "" for a path inside the bundle, else how it leaves it.
std::string leavesBundle(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return "is an absolute path";
    }
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (path.compare(at, slash - at, "..") == 0) {
            return "leads out of the bundle (\"..\")";
        }
        at = slash + 1;
    }
    return "";
}

const std::string_view binaryMagic = "bplist";

std::string hexByte(unsigned b) {
    const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[b >> 4] + digits[b & 0xf];
}

// Whether `text` is UTF-8 as XML takes it: no stray continuation byte, no
// cut, overlong or surrogate sequence, nothing past U+10FFFF.
bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xc2 && b0 <= 0xdf ? 2
                                   : b0 >= 0xe0 && b0 <= 0xef ? 3 : b0 >= 0xf0 && b0 <= 0xf4 ? 4 : 0;
        if (length == 0 || text.size() - i < length) {
            return false;
        }
        std::uint32_t cp = length == 1 ? b0 : b0 & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xc0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (b & 0x3f);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

// What `textProblem` says; XML's blanks are allowed between its elements,
// not in a name, where a reader turns a carriage return into a line feed.
std::string controlProblem(std::string_view text, bool blanksAllowed) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool blank = b == '\t' || b == '\n' || b == '\r';
        if ((b < 0x20 && !(blanksAllowed && blank)) || b == 0x7f) {
            return "holds the control character " + hexByte(b);
        }
    }
    return validUtf8(text) ? "" : "holds bytes that are not UTF-8";
}

// Whether the character reference's code point is one XML 1.0 allows.
bool xmlCharacter(std::uint64_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// What keeps an XML seal from being XML that any reader takes: raw bytes
// or character references XML 1.0 forbids (libplist reads both).
std::string xmlProblem(std::string_view xml) {
    const std::string raw = controlProblem(xml, true);
    if (!raw.empty()) {
        return raw;
    }
    for (std::size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
        const bool hex = at + 2 < xml.size() && xml[at + 2] == 'x';
        std::uint64_t c = 0;
        std::size_t i = at + (hex ? 3 : 2);
        for (; i < xml.size() && c <= 0x10ffff; ++i) {
            const char d = xml[i];
            const int v = isDigit(d) ? d - '0'
                          : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                          : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                        : -1;
            if (v < 0) {
                break;
            }
            c = c * (hex ? 16 : 10) + std::uint64_t(v);
        }
        if (i < xml.size() && xml[i] == ';' && !xmlCharacter(c)) {
            return "refers to a character XML does not allow (" +
                   std::string(xml.substr(at, i + 1 - at)) + ")";
        }
    }
    return "";
}

const char* const ruleKeys[] = {"omit", "optional", "nested", "weight"};

} // namespace

const PlistBounds::Limits limits{600000, 16 << 20, 3000000, PlistBounds::maxUnescapeWork, 32 << 20};

std::string textProblem(std::string_view text) { return controlProblem(text, false); }

Out read(std::string_view bytes) {
    // Before any byte is looked at: a seal may be a sparse file of gigabytes.
    if (bytes.size() > limits.fileBytes) {
        return Out::failure("CodeResources " + PlistBounds::check(bytes, limits));
    }
    if (bytes.substr(0, binaryMagic.size()) != binaryMagic) {
        const std::string problem = xmlProblem(bytes);
        if (!problem.empty()) {
            return Out::failure("CodeResources is not XML: it " + problem);
        }
    }
    const auto plist = Plist::parse(bytes, limits);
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
        const std::string outside = leavesBundle(path);
        if (!outside.empty()) {
            out.problems.push_back("the seal's entry " + quoted(path) + " " + outside +
                                   ": not opened, since a seal names files inside its bundle");
            continue;
        }
        out.files2.push_back(std::move(entry));
    }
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
            problem = out.rules2.add(rule);
        }
        if (!problem.empty()) {
            out.problems.push_back("the seal's rule " + quoted(pattern) + " " + problem +
                                   ": the files it decides are not checked as macOS would");
        }
    }
    return out;
}

} // namespace signing::seal
