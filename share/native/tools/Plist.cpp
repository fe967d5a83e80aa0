#include "Plist.h"

namespace Plist {

namespace {

Value ofKind(Kind kind) {
    Value v;
    v.kind = kind;
    return v;
}

} // namespace

Value Value::string(std::string text) {
    Value v = ofKind(Kind::String);
    v.bytes = std::move(text);
    return v;
}

Value Value::integerValue(std::int64_t n) {
    Value v = ofKind(Kind::Integer);
    v.integer = n;
    return v;
}

Value Value::realValue(double x) {
    Value v = ofKind(Kind::Real);
    v.real = x;
    return v;
}

Value Value::booleanValue(bool b) {
    Value v = ofKind(Kind::Boolean);
    v.boolean = b;
    return v;
}

Value Value::date(double secondsSince2001) {
    Value v = ofKind(Kind::Date);
    v.real = secondsSince2001;
    return v;
}

Value Value::data(std::string bytes) {
    Value v = ofKind(Kind::Data);
    v.bytes = std::move(bytes);
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v = ofKind(Kind::Array);
    v.items = std::move(items);
    return v;
}

Value Value::dict(std::vector<std::pair<std::string, Value>> entries) {
    Value v = ofKind(Kind::Dict);
    v.entries = std::move(entries);
    return v;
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
