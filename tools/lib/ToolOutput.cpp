#include "ToolOutput.h"

namespace ToolOutput {

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace ToolOutput
