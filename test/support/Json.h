// The tests read a program's JSON output with nlohmann-json: members in
// text order, strings as UTF-8 (a \u escape becomes its character's UTF-8).
// Malformed text raises Json::parse_error naming the offset; a member or
// item that is not there (Json::at), or a value of another type than asked
// for (Json::get), raises too.
#ifndef JSON_H
#define JSON_H

#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

using Json = nlohmann::ordered_json;

// A warning of applauncher-check's JSON output as "<file>: <kind>: <message>".
inline std::string warningLine(const Json& warning) {
    return warning.at("file").get<std::string>() + ": " + warning.at("kind").get<std::string>() +
           ": " + warning.at("message").get<std::string>();
}

} // namespace testsupport

#endif
