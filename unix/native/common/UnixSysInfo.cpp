/*
 * Reads, tests and sets variables in the process environment through the C runtime, copying values
 * into std::string so callers never hold getenv's pointer.
 */
#include <cstdlib>

#include "SysInfo.h"
#include "VtError.h"

namespace SysInfo {

std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defValue) {
    const char* value = std::getenv(name.c_str());
    // Only an unset variable yields defValue; one set to an empty string returns empty.
    return value ? std::string(value) : defValue;
}

std::string getEnvVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) {
        VT_THROW(tstrings::any() << "getenv(" << name
                                 << ") failed. Variable not set");
    }
    return value;
}

bool isEnvVariableSet(const std::string& name) {
    return std::getenv(name.c_str()) != nullptr;
}

void setEnvVariable(const std::string& name, const std::string& value) {
    // The final 1 makes setenv replace an existing value; with 0 it would keep the old one and
    // still return success.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        VT_THROW(tstrings::any() << "setenv(" << name << ", " << value
                                 << ") failed. Error: " << lastCRTError());
    }
}

} // namespace SysInfo
