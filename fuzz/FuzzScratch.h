// The scratch folder of a fuzz target that needs files: made once, in
// LLVMFuzzerInitialize, of this process alone (so that several workers may
// run side by side), and removed with all it holds when the process ends.
#ifndef FUZZSCRATCH_H
#define FUZZSCRATCH_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// The folder /tmp/<target>.XXXXXX made afresh; ends the process when it
// cannot be made.
inline const std::string& makeScratch(const std::string& target) {
    static std::string folder;
    std::string pattern = "/tmp/" + target + ".XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror((target + ": mkdtemp").c_str());
        std::exit(1);
    }
    folder = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    return folder;
}

} // namespace fuzz

#endif
