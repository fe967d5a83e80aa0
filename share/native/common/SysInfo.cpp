#include "SysInfo.h"

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

} // namespace SysInfo
