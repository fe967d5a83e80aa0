// Linux has no alert of the launch service to show: the system log is all.
#include "FailureNotice.h"

namespace FailureNotice {

void showAlert(const std::string&, const std::string&) {}

} // namespace FailureNotice
