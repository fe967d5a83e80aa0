// A small JSON reader for the tests that check a program's JSON output:
// the whole grammar, numbers as integers, strings as bytes (\u escapes
// below 0x80 become one byte, others UTF-8).  Malformed text raises
// std::runtime_error naming the offset.
#ifndef JSON_H
#define JSON_H

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Json {
    enum Type { Null, Bool, Number, String, Array, Object };

    Type type = Null;
    bool boolean = false;
    long long number = 0;
    std::string string;
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> object;   // in text order

    // The member `key` of an object; raises when there is none.
    const Json& operator[](const std::string& key) const;
    // The strings of an array of strings.
    std::vector<std::string> strings() const;
};

Json parseJson(const std::string& text);

} // namespace testsupport

#endif
