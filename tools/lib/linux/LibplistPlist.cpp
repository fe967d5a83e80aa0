// The property-list reader and writer on Linux: Debian's libplist.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <plist/plist.h>

#include "Plist.h"
#include "PlistBounds.h"

namespace Plist {

namespace {

struct NodeFree {
    void operator()(void* node) const { plist_free(node); }
};
typedef std::unique_ptr<void, NodeFree> Node;

// False when `node` is no property-list value, or (`tooDeep` set) nests
// deeper than maxDepth.
bool convert(plist_t node, unsigned depth, Value& out, bool& tooDeep) {
    if (depth > maxDepth) {
        tooDeep = true;
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        out = Value::string(text ? std::string(text, length) : std::string());
        return true;
    }
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = Value::booleanValue(b != 0);
        return true;
    }
    case PLIST_UINT:
    case PLIST_UID: {
        // libplist keeps every integer as 64 bits; negative ones as their
        // two's complement.
        std::uint64_t n = 0;
        if (plist_get_node_type(node) == PLIST_UINT) {
            plist_get_uint_val(node, &n);
        } else {
            plist_get_uid_val(node, &n);
        }
        out = Value::integerValue(static_cast<std::int64_t>(n));
        return true;
    }
    case PLIST_REAL: {
        double x = 0;
        plist_get_real_val(node, &x);
        out = Value::realValue(x);
        return true;
    }
    case PLIST_DATE: {
        std::int32_t sec = 0;
        std::int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        out = Value::date(sec + usec / 1e6);
        return true;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        out = Value::data(data ? std::string(data, length) : std::string());
        return true;
    }
    case PLIST_ARRAY: {
        out = Value::array();
        const std::uint32_t n = plist_array_get_size(node);
        out.items.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item || !convert(item, depth + 1, out.items[i], tooDeep)) {
                return false;
            }
        }
        return true;
    }
    case PLIST_DICT: {
        out = Value::dict();
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        bool ok = iter != nullptr;
        while (ok) {
            // The key is looked at before it is read: libplist's binary
            // reader lets other kinds of node stand as keys, and reading
            // one as a key fails an assertion.
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, nullptr, &item);
            if (!item) {
                break;
            }
            plist_t keyNode = plist_dict_item_get_key(item);
            if (!keyNode || plist_get_node_type(keyNode) != PLIST_KEY) {
                ok = false;
                break;
            }
            char* key = nullptr;
            plist_get_key_val(keyNode, &key);
            out.entries.emplace_back(key ? key : "", Value());
            std::free(key);
            ok = convert(item, depth + 1, out.entries.back().second, tooDeep);
        }
        std::free(iter);
        return ok;
    }
    default:
        return false;
    }
}

plist_t build(const Value& value) {
    switch (value.kind) {
    case Kind::String:
        return plist_new_string(xmlText(value.bytes).c_str());
    case Kind::Integer:
        return plist_new_uint(static_cast<std::uint64_t>(value.integer));
    case Kind::Real:
        return plist_new_real(value.real);
    case Kind::Boolean:
        return plist_new_bool(value.boolean ? 1 : 0);
    case Kind::Date: {
        // libplist holds a date as 32-bit seconds and microseconds.
        const double t = std::isnan(value.real) ? 0.0
                       : std::clamp(value.real, -2147483648.0, 2147483647.0);
        const double sec = std::floor(t);
        return plist_new_date(static_cast<std::int32_t>(sec),
                              static_cast<std::int32_t>((t - sec) * 1e6));
    }
    case Kind::Data:
        return plist_new_data(value.bytes.data(), value.bytes.size());
    case Kind::Array: {
        plist_t array = plist_new_array();
        for (const Value& item : value.items) {
            plist_array_append_item(array, build(item));
        }
        return array;
    }
    case Kind::Dict: {
        plist_t dict = plist_new_dict();
        for (const auto& entry : value.entries) {
            plist_dict_set_item(dict, xmlText(entry.first).c_str(), build(entry.second));
        }
        return dict;
    }
    }
    return plist_new_string("");
}

} // namespace

Outcome<Value> parse(std::string_view bytes, const PlistBounds::Limits& limits) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return unreadable(false);
    }
    const std::string bound = PlistBounds::check(bytes, limits);
    if (!bound.empty()) {
        return Outcome<Value>::failure(bound);
    }
    const auto size = static_cast<std::uint32_t>(bytes.size());
    plist_t raw = nullptr;
    if (plist_is_binary(bytes.data(), size)) {
        // The binary reader keeps NUL bytes in keys, and reading such a
        // key back fails an assertion inside libplist; its XML writer and
        // reader drop them.  So a binary list is read back through XML.
        plist_t binary = nullptr;
        plist_from_bin(bytes.data(), size, &binary);
        const Node tree(binary);
        if (!tree) {
            return unreadable(false);
        }
        char* xml = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(tree.get(), &xml, &length);
        if (xml) {
            plist_from_xml(xml, length, &raw);
        }
        plist_to_xml_free(xml);
    } else {
        plist_from_xml(bytes.data(), size, &raw);
    }
    const Node root(raw);
    Value value;
    bool tooDeep = false;
    if (!root || !convert(root.get(), 0, value, tooDeep)) {
        return unreadable(tooDeep);
    }
    return value;
}

std::string writeXml(const Value& value) {
    const Node root(build(value));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string result = xml ? std::string(xml, length) : std::string();
    plist_to_xml_free(xml);
    return result;
}

} // namespace Plist
