// Every value that the bundle maker's command line accepts comes back from
// the configuration file it writes, through the launcher's own parser,
// unchanged.  The input is split at 0x01 bytes: the main class, then JVM
// options and application arguments by turns.  A refused command line is
// fine; an accepted one whose file reads back otherwise aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "BundleCfg.h"
#include "BundleOptions.h"
#include "VtError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tstring_array fields;
    std::string field;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01) {
            fields.push_back(field);
            field.clear();
        } else {
            field += static_cast<char>(data[i]);
        }
    }
    fields.push_back(field);

    tstring_array args = {"--name", "X", "--identifier", "com.example.x", "--no-runtime",
                          "--runtime-path", "/r", "--main-class", fields[0]};
    for (std::size_t i = 1; i < fields.size(); ++i) {
        args.push_back(i % 2 ? "--java-option" : "--argument");
        args.push_back(fields[i]);
    }
    BundleRequest request;
    try {
        request = BundleOptions::parse(args);
    } catch (const VtErrorBase&) {
        return 0;
    }
    try {
        std::istringstream file(BundleCfg::text(request));
        BundleCfg::verify(CfgFile::load(file, "X.cfg"), "X.cfg", request);
    } catch (const VtErrorBase& e) {
        std::fprintf(stderr, "%s\n", e.rawMessage());
        std::abort();
    }
    return 0;
}
