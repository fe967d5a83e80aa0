// Prints the executable path the launcher derives for this process, so that
// tests can start it by every kind of path and compare.
#include <cstdio>

#include "SysInfo.h"
#include "VtError.h"

int main() {
    try {
        std::fputs(SysInfo::getProcessModulePath().c_str(), stdout);
        return 0;
    } catch (const VtErrorBase& e) {
        std::fputs(e.rawMessage(), stderr);
        return 1;
    }
}
