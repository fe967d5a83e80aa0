#include "codesign/Requirements.h"

#include <algorithm>
#include <vector>

#include "ByteOrder.h"
#include "MachOFormat.h"
#include "Plist.h"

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

} // namespace signing
