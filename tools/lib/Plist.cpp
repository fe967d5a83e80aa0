#include "Plist.h"

#include "Utf8.h"
#include "tstrings.h"

namespace Plist {

namespace {

// A value of `kind` whose `field` holds `content`.
template <class Field>
Value made(Kind kind, Field Value::*field, Field content) {
    Value v;
    v.kind = kind;
    v.*field = std::move(content);
    return v;
}

} // namespace

std::string xmlText(std::string_view text) {
    static const std::string replacement = "\xef\xbf\xbd";
    // U+FFFE and U+FFFF, UTF-8.
    static const std::string nonCharacters[] = {"\xef\xbf\xbe", "\xef\xbf\xbf"};
    std::string result = Utf8::valid(std::string(text));
    for (const std::string& c : nonCharacters) {
        result = tstrings::replace(result, c, replacement);
    }
    std::string out;
    out.reserve(result.size());
    for (const char c : result) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += replacement;
        } else {
            out += c;
        }
    }
    return out;
}

Outcome<Value> unreadable(bool tooDeep) {
    return Outcome<Value>::failure(tooDeep ? "nests deeper than " + std::to_string(maxDepth) +
                                                 " levels"
                                           : std::string("is not a property list"));
}

Value Value::string(std::string text) {
    return made(Kind::String, &Value::bytes, std::move(text));
}
Value Value::integerValue(std::int64_t n) { return made(Kind::Integer, &Value::integer, n); }
Value Value::realValue(double x) { return made(Kind::Real, &Value::real, x); }
Value Value::booleanValue(bool b) { return made(Kind::Boolean, &Value::boolean, b); }
Value Value::date(double secondsSince2001) {
    return made(Kind::Date, &Value::real, secondsSince2001);
}
Value Value::data(std::string bytes) { return made(Kind::Data, &Value::bytes, std::move(bytes)); }
Value Value::array(std::vector<Value> items) {
    return made(Kind::Array, &Value::items, std::move(items));
}
Value Value::dict(std::vector<std::pair<std::string, Value>> entries) {
    return made(Kind::Dict, &Value::entries, std::move(entries));
}

const Value* Value::find(std::string_view key) const {
    if (kind != Kind::Dict) {
        return nullptr;
    }
    for (const auto& entry : entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

const std::string* Value::findString(std::string_view key) const {
    const Value* v = find(key);
    return v && v->kind == Kind::String ? &v->bytes : nullptr;
}

void Value::set(const std::string& key, Value value) {
    for (auto& entry : entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries.emplace_back(key, std::move(value));
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case Kind::String:
    case Kind::Data:
        return a.bytes == b.bytes;
    case Kind::Integer:
        return a.integer == b.integer;
    case Kind::Real:
    case Kind::Date:
        return a.real == b.real;
    case Kind::Boolean:
        return a.boolean == b.boolean;
    case Kind::Array:
        return a.items == b.items;
    case Kind::Dict:
        // Key order is the reader's, so compare as sets of entries.
        if (a.entries.size() != b.entries.size()) {
            return false;
        }
        for (const auto& entry : a.entries) {
            const Value* other = b.find(entry.first);
            if (!other || *other != entry.second) {
                return false;
            }
        }
        return true;
    }
    return false;
}

} // namespace Plist
