#include "Plist.h"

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

namespace {

// The length of the well-formed UTF-8 sequence (RFC 3629) at `i` of
// `text`, and its code point; 0 when the bytes there are none.
std::size_t sequenceAt(std::string_view text, std::size_t i, unsigned& cp) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xc0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (c & 0x3f);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return 0;
    }
    return length;
}

} // namespace

std::string xmlText(std::string_view text) {
    static const char replacement[] = "\xef\xbf\xbd";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned cp = 0;
        const std::size_t length = sequenceAt(text, i, cp);
        const bool allowed = length != 0 && (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r') &&
                             cp != 0xfffe && cp != 0xffff;
        if (allowed) {
            out.append(text.substr(i, length));
        } else {
            out += replacement;
        }
        i += length == 0 ? 1 : length;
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
