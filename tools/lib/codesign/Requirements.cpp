#include "codesign/Requirements.h"

#include <algorithm>
#include <vector>

#include "ByteOrder.h"
#include "MachOFormat.h"
#include "Plist.h"
#include "codesign/Digest.h"

namespace signing {

namespace {

namespace sig = macho::signature;

// The requirement language's operators and match kinds, as compiled.
constexpr std::uint32_t opIdent = 2;
constexpr std::uint32_t opAnchorHash = 4;     // certificate <slot> = H"<SHA-1>"
constexpr std::uint32_t opAnd = 6;
constexpr std::uint32_t opCertField = 11;
constexpr std::uint32_t opCertGeneric = 14;
constexpr std::uint32_t opAppleGenericAnchor = 15;
constexpr std::uint32_t matchExists = 0;
constexpr std::uint32_t matchEqual = 1;
constexpr std::uint32_t kindExpression = 1;        // a requirement's expression form
constexpr std::uint32_t typeDesignated = 3;        // kSecDesignatedRequirementType
constexpr std::uint32_t certLeaf = 0;
constexpr std::uint32_t certIntermediate = 1;
constexpr std::uint32_t certRoot = 0xffffffff;      // -1
// Apple's Developer ID CA and Developer ID Application certificate extensions.
const char developerIdCaOid[] = "\x2a\x86\x48\x86\xf7\x63\x64\x06\x02\x06";
const char developerIdLeafOid[] = "\x2a\x86\x48\x86\xf7\x63\x64\x06\x01\x0d";
constexpr std::size_t oidSize = 10;

void u32(std::string& out, std::uint32_t v) { byteorder::appendBe32(out, v); }

// Length, bytes, then zeros to a multiple of four.
void data(std::string& out, std::string_view bytes) {
    u32(out, std::uint32_t(bytes.size()));
    out += bytes;
    out.append((4 - bytes.size() % 4) % 4, '\0');
}

std::string blob(std::uint32_t magic, const std::string& body) {
    std::string out;
    u32(out, magic);
    u32(out, std::uint32_t(sig::blobHeaderSize + body.size()));
    return out + body;
}

// DER: tag, length (short or long form), content.
std::string der(unsigned char tag, const std::string& content) {
    std::string out(1, char(tag));
    const std::size_t n = content.size();
    if (n < 0x80) {
        out += char(n);
    } else {
        std::string bytes;
        for (std::size_t v = n; v; v >>= 8) bytes.insert(bytes.begin(), char(v & 0xff));
        out += char(0x80 | bytes.size());
        out += bytes;
    }
    return out + content;
}

constexpr unsigned char tagBoolean = 0x01;
constexpr unsigned char tagInteger = 0x02;
constexpr unsigned char tagUtf8String = 0x0c;
constexpr unsigned char tagSequence = 0x30;
constexpr unsigned char tagDictionary = 0xb0;      // [CONTEXT 16], constructed
constexpr unsigned char tagEntitlements = 0x70;    // [APPLICATION 16], constructed

std::string integer(std::int64_t v) {
    std::string bytes;
    for (int i = 7; i >= 0; --i) bytes += char((std::uint64_t(v) >> (8 * i)) & 0xff);
    // Minimal two's complement: drop a leading byte that only repeats the sign.
    while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) ||
                                (bytes[0] == char(0xff) && (bytes[1] & 0x80)))) {
        bytes.erase(0, 1);
    }
    return der(tagInteger, bytes);
}

bool encode(const Plist::Value& v, std::string& out, std::string& problem) {
    switch (v.kind) {
    case Plist::Kind::Boolean: out += der(tagBoolean, std::string(1, v.boolean ? char(0xff) : '\0')); return true;
    case Plist::Kind::Integer: out += integer(v.integer); return true;
    case Plist::Kind::String: out += der(tagUtf8String, v.bytes); return true;
    case Plist::Kind::Array: {
        std::string items;
        for (const Plist::Value& item : v.items) {
            if (!encode(item, items, problem)) return false;
        }
        out += der(tagSequence, items);
        return true;
    }
    case Plist::Kind::Dict: {
        std::vector<std::pair<std::string, const Plist::Value*>> entries;
        for (const auto& [key, value] : v.entries) entries.emplace_back(key, &value);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string body;
        for (const auto& [key, value] : entries) {
            std::string pair = der(tagUtf8String, key);
            if (!encode(*value, pair, problem)) return false;
            body += der(tagSequence, pair);
        }
        out += der(tagDictionary, body);
        return true;
    }
    default:
        problem = "has a value that entitlements cannot hold (data, a date or a real)";
        return false;
    }
}

// A requirement set holding the compiled `expression` as the designated
// requirement: a count, then (type, offset) pairs, offsets from the set's
// start.
std::string designatedSet(const std::string& expression) {
    std::string set;
    u32(set, 1);
    u32(set, typeDesignated);
    u32(set, std::uint32_t(sig::blobHeaderSize + 12));
    return blob(sig::requirementsMagic, set + blob(macho::signature::requirementMagic, expression));
}

} // namespace

std::string emptyRequirements() {
    std::string count;
    u32(count, 0);
    return blob(sig::requirementsMagic, count);
}

std::string designatedRequirement(const std::string& identifier, const std::string& teamId) {
    std::string e;
    u32(e, kindExpression);
    u32(e, opAnd);
    u32(e, opIdent);
    data(e, identifier);
    u32(e, opAnd);
    u32(e, opAppleGenericAnchor);
    u32(e, opAnd);
    u32(e, opCertGeneric);
    u32(e, certIntermediate);
    data(e, std::string_view(developerIdCaOid, oidSize));
    u32(e, matchExists);
    u32(e, opAnd);
    u32(e, opCertGeneric);
    u32(e, certLeaf);
    data(e, std::string_view(developerIdLeafOid, oidSize));
    u32(e, matchExists);
    u32(e, opCertField);
    u32(e, certLeaf);
    data(e, "subject.OU");
    u32(e, matchEqual);
    data(e, teamId);
    return designatedSet(e);
}

std::string leafRequirement(const std::string& identifier, std::string_view leafSha1) {
    std::string e;
    u32(e, kindExpression);
    u32(e, opAnd);
    u32(e, opIdent);
    data(e, identifier);
    u32(e, opAnchorHash);
    u32(e, certLeaf);
    data(e, leafSha1);
    return designatedSet(e);
}

Outcome<std::string> derEntitlements(std::string_view plist) {
    const Outcome<Plist::Value> value = Plist::parse(plist);
    if (!value) {
        return Outcome<std::string>::failure(value.problem());
    }
    if (value->kind != Plist::Kind::Dict) {
        return Outcome<std::string>::failure("is not a dictionary of entitlements");
    }
    std::string body = integer(1), problem;
    if (!encode(*value, body, problem)) {
        return Outcome<std::string>::failure(problem);
    }
    return der(tagEntitlements, body);
}

std::string adHocRequirementText(const std::string& cdhash) {
    return "cdhash H\"" + digest::hex(cdhash) + "\"";
}

namespace {

bool isWord(std::string_view s) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return !s.empty() && letter(s[0]) &&
           std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || digit(c); });
}

std::string textValue(std::string_view s) {
    if (isWord(s)) {
        return std::string(s);
    }
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads one compiled expression as text; a fault is said in `problem`.
class ExpressionReader {
public:
    explicit ExpressionReader(std::string_view bytes) : bytes(bytes) {}

    std::string expression(int depth = 0) {
        if (depth > maxDepth) {
            fail("nests deeper than " + std::to_string(maxDepth) + " operators");
            return "";
        }
        const std::uint32_t op = word();
        switch (op) {
        case opAnd: {
            // The compiler nests a chain of "and" to the right; the text is flat.
            std::string left = expression(depth + 1);
            return left + " and " + expression(depth + 1);
        }
        case opIdent: return "identifier " + textValue(value());
        case opAppleGenericAnchor: return "anchor apple generic";
        case opAnchorHash: {
            const std::string slot = certificate();
            return slot + " = H\"" + digest::hex(std::string(value())) + "\"";
        }
        // Each part read in its own statement: the operands of + are
        // evaluated in no set order.
        case opCertGeneric: {
            const std::string slot = certificate();
            const std::string field = oid(value());
            return slot + "[field." + field + "]" + match();
        }
        case opCertField: {
            const std::string slot = certificate();
            const std::string field(value());
            return slot + "[" + field + "]" + match();
        }
        default:
            fail("has operator " + std::to_string(op) + ", which this signer does not write");
            return "";
        }
    }

    bool atEnd() const { return at == bytes.size(); }
    const std::string& problem() const { return fault; }

private:
    // Far more than any requirement written here, few enough for the stack.
    static constexpr int maxDepth = 64;

    std::uint32_t word() {
        if (!fault.empty() || bytes.size() - at < 4) {
            fail("ends inside an expression");
            return 0;
        }
        at += 4;
        return byteorder::be32(bytes, at - 4);
    }

    std::string_view value() {
        const std::uint32_t n = word();
        const std::uint64_t padded = (std::uint64_t(n) + 3) / 4 * 4;
        if (!fault.empty() || padded > bytes.size() - at) {
            fail("ends inside an expression");
            return {};
        }
        const std::string_view out = bytes.substr(at, n);
        at += padded;
        return out;
    }

    std::string certificate() {
        const std::uint32_t slot = word();
        return slot == certLeaf ? "certificate leaf"
             : slot == certRoot ? "certificate root"
                                : "certificate " + std::to_string(slot);
    }

    std::string match() {
        const std::uint32_t kind = word();
        if (kind == matchExists) return " /* exists */";
        if (kind == matchEqual) return " = " + textValue(value());
        fail("has match " + std::to_string(kind) + ", which this signer does not write");
        return "";
    }

    // An OID's DER content in dotted form: the first two arcs in the first
    // number, then base-128 numbers, high bit set on all but their last byte.
    std::string oid(std::string_view der) {
        std::string out;
        std::uint64_t n = 0;
        bool first = true;
        for (std::size_t i = 0; i < der.size(); ++i) {
            n = n << 7 | (std::uint8_t(der[i]) & 0x7f);
            if (std::uint8_t(der[i]) & 0x80) {
                if (n >> 56) break;
                continue;
            }
            if (first) {
                const std::uint64_t top = n < 40 ? 0 : n < 80 ? 1 : 2;
                out = std::to_string(top) + "." + std::to_string(n - 40 * top);
                first = false;
            } else {
                out += "." + std::to_string(n);
            }
            n = 0;
            if (i + 1 == der.size()) return out;
        }
        fail("has an OID that is not DER");
        return "";
    }

    void fail(const std::string& why) {
        if (fault.empty()) fault = why;
    }

    std::string_view bytes;
    std::size_t at = 0;
    std::string fault;
};

} // namespace

Outcome<std::string> designatedRequirementText(std::string_view set) {
    using O = Outcome<std::string>;
    const auto fits = [&](std::uint64_t at, std::uint64_t n) { return at <= set.size() && n <= set.size() - at; };
    constexpr std::uint64_t countAt = sig::blobHeaderSize;
    constexpr std::uint64_t entrySize = 8;    // type, offset
    if (!fits(0, countAt + 4) || byteorder::be32(set, 0) != sig::requirementsMagic ||
        byteorder::be32(set, 4) != set.size()) {
        return O::failure("the requirement set is not one");
    }
    const std::uint32_t count = byteorder::be32(set, countAt);
    if (!fits(countAt + 4, std::uint64_t(count) * entrySize)) {
        return O::failure("the requirement set's index lies outside it");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = countAt + 4 + i * entrySize;
        if (byteorder::be32(set, entry) != typeDesignated) continue;
        const std::uint32_t offset = byteorder::be32(set, entry + 4);
        if (!fits(offset, sig::blobHeaderSize + 4) || byteorder::be32(set, offset) != sig::requirementMagic ||
            !fits(offset, byteorder::be32(set, offset + 4)) ||
            byteorder::be32(set, offset + 4) < sig::blobHeaderSize + 4) {
            return O::failure("the designated requirement lies outside its set");
        }
        const std::string_view requirement = set.substr(offset, byteorder::be32(set, offset + 4));
        if (byteorder::be32(requirement, sig::blobHeaderSize) != kindExpression) {
            return O::failure("the designated requirement is not an expression");
        }
        ExpressionReader reader(requirement.substr(sig::blobHeaderSize + 4));
        std::string text = reader.expression();
        if (reader.problem().empty() && !reader.atEnd()) {
            return O::failure("the designated requirement goes on after its expression");
        }
        if (!reader.problem().empty()) {
            return O::failure("the designated requirement " + reader.problem());
        }
        return text;
    }
    return std::string();
}

} // namespace signing
