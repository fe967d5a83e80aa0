// SystemSigning's part elsewhere than on macOS: no keychain, no codesign.
// An identity here comes from files.
#include "SystemSigning.h"

namespace SystemSigning {

Outcome<void> sign(const std::vector<std::string>&, const Options& options) {
    return Outcome<void>::failure("--sign \"" + options.identity +
                                  "\": a keychain identity needs a Mac; here give the identity as "
                                  "files: --p12 FILE, or --key FILE --cert FILE");
}

} // namespace SystemSigning
