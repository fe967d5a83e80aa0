#include "ToolOutput.h"

namespace ToolOutput {

namespace {

std::string& name() {
    static std::string value;
    return value;
}

} // namespace

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void setToolName(const std::string& value) { name() = value; }

const std::string& toolName() { return name(); }

void report(const std::string& line) {
    write(stderr, (name().empty() ? std::string() : name() + ": ") + line + "\n");
}

} // namespace ToolOutput
