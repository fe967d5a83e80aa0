#include "JliRecord.h"

#include <fstream>
#include <stdexcept>

namespace {

[[noreturn]] void malformed(const std::string& line) {
    throw std::runtime_error("malformed JLI record line: " + line);
}

int hexDigit(char c, const std::string& line) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    malformed(line);
}

JliString decodeString(const std::string& text, const std::string& line) {
    if (text == "null") {
        return std::nullopt;
    }
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        malformed(line);
    }
    std::string result;
    for (std::string::size_type i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        if (++i + 1 >= text.size()) {
            malformed(line);
        }
        if (text[i] == 'n') {
            result += '\n';
        } else if (text[i] == 'x' && i + 3 < text.size()) {
            result += static_cast<char>(hexDigit(text[i + 1], line) * 16 +
                                        hexDigit(text[i + 2], line));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

int decodeInt(const std::string& text, const std::string& line) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size()) {
            return value;
        }
    } catch (const std::logic_error&) {
    }
    malformed(line);
}

bool decodeNull(const std::string& text, const std::string& line) {
    if (text != "null" && text != "nonnull") {
        malformed(line);
    }
    return text == "null";
}

void readItem(JliCall& call, const std::string& key, const std::string& value,
              const std::string& line) {
    if (key == "argc") {
        call.argc = decodeInt(value, line);
    } else if (key.compare(0, 5, "argv[") == 0) {
        if (key != "argv[" + std::to_string(call.argv.size()) + "]") {
            malformed(line);
        }
        call.argv.push_back(decodeString(value, line));
    } else if (key.compare(0, 4, "env[") == 0 && key.back() == ']') {
        call.env[key.substr(4, key.size() - 5)] = decodeString(value, line);
    } else if (key == "jargc") {
        call.jargc = decodeInt(value, line);
    } else if (key == "jargv") {
        call.jargvNull = decodeNull(value, line);
    } else if (key == "appclassc") {
        call.appclassc = decodeInt(value, line);
    } else if (key == "appclassv") {
        call.appclassvNull = decodeNull(value, line);
    } else if (key == "nested-result") {
        call.nestedResult = decodeInt(value, line);
    } else if (key == "nested-error") {
        call.nestedError = value;
    } else {
        const std::map<std::string, JliString JliCall::*> strings = {
            {"fullversion", &JliCall::fullversion},
            {"dotversion", &JliCall::dotversion},
            {"pname", &JliCall::pname},
            {"lname", &JliCall::lname}};
        const std::map<std::string, int JliCall::*> flags = {
            {"javaargs", &JliCall::javaargs},
            {"cpwildcard", &JliCall::cpwildcard},
            {"javaw", &JliCall::javaw},
            {"ergo", &JliCall::ergo}};
        if (strings.count(key)) {
            call.*strings.at(key) = decodeString(value, line);
        } else if (flags.count(key)) {
            call.*flags.at(key) = decodeInt(value, line);
        } else {
            malformed(line);
        }
    }
}

} // namespace

std::vector<std::string> JliCall::args() const {
    std::vector<std::string> result;
    for (int i = 0; i < argc && i < static_cast<int>(argv.size()); ++i) {
        result.push_back(argv[i] ? *argv[i] : "<null>");
    }
    return result;
}

std::string JliCall::fixedParameters() const {
    const auto text = [](const JliString& s) { return s ? "\"" + *s + "\"" : "null"; };
    const auto pointer = [](bool null) { return null ? "null" : "nonnull"; };
    return "jargc=" + std::to_string(jargc) + " jargv=" + pointer(jargvNull) +
           " appclassc=" + std::to_string(appclassc) + " appclassv=" + pointer(appclassvNull) +
           " fullversion=" + text(fullversion) + " dotversion=" + text(dotversion) +
           " pname=" + text(pname) + " lname=" + text(lname) +
           " javaargs=" + std::to_string(javaargs) + " cpwildcard=" + std::to_string(cpwildcard) +
           " javaw=" + std::to_string(javaw) + " ergo=" + std::to_string(ergo);
}

JliString decodeRecordedString(const std::string& text) { return decodeString(text, text); }

std::vector<JliCall> readJliRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read JLI record " + path);
    }
    std::vector<JliCall> calls;
    bool inCall = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 12, "begin depth=") == 0 && !inCall) {
            calls.emplace_back();
            calls.back().depth = decodeInt(line.substr(12), line);
            inCall = true;
        } else if (line == "end" && inCall) {
            inCall = false;
        } else {
            const std::string::size_type eq = line.find('=');
            if (!inCall || eq == std::string::npos) {
                malformed(line);
            }
            readItem(calls.back(), line.substr(0, eq), line.substr(eq + 1), line);
        }
    }
    if (inCall) {
        malformed("(no end)");
    }
    return calls;
}
