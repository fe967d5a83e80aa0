// SystemSigning's part elsewhere than on macOS: no keychain, no codesign.
// An identity here comes from files.
#include "SystemSigning.h"
#include "VtError.h"

namespace SystemSigning {

void sign(const std::vector<std::string>&, const Options& options) {
    VT_THROW(tstrings::any() << "--sign \"" << options.identity
                             << "\": a keychain identity needs a Mac; here give the identity as "
                                "files: --p12 FILE, or --key FILE --cert FILE");
}

} // namespace SystemSigning
