// macho-check: inspects Mach-O binaries built here for a machine that
// cannot run here.
//
//   macho-check signature FILE [ARCH]   the code signature of each slice
//   macho-check unwind FILE [ARCH]      the unwind tables of each slice
//
// Checks every slice of FILE, or only the slice ARCH (arm64, x86_64), and
// prints one line per slice on success.  Exits 1 with one line on standard
// error at the first fault, or when FILE cannot be read, is not a regular
// file or has no such slice.
#include <cstdio>
#include <string>

#include "CodeSignature.h"
#include "FileBytes.h"
#include "MachOStructure.h"
#include "UnwindCheck.h"

namespace {

// The line of one slice, or its fault.
Outcome<std::string> checkSlice(const std::string& what, const macho::structure::Slice& slice) {
    char line[200];
    if (what == "signature") {
        const Outcome<codesign::Summary> s = codesign::verify(slice);
        if (!s) {
            return Outcome<std::string>::failure(s.problem());
        }
        std::snprintf(line, sizeof line, "signature ok: %u pages of %u bytes, flags 0x%x, identifier %s",
                      s->pages, s->pageSize, s->flags, s->identifier.c_str());
        return std::string(line);
    }
    const Outcome<unwind::Summary> s = unwind::verify(slice);
    if (!s) {
        return Outcome<std::string>::failure(s.problem());
    }
    std::snprintf(line, sizeof line,
                  "unwind ok: %u functions, %u through __eh_frame, %u with a personality, "
                  "%u with an LSDA",
                  s->functions, s->dwarf, s->withPersonality, s->withLsda);
    std::string out = line;
    const char* separator = "; imported personality ";
    for (const std::string& symbol : s->importedPersonalities) {
        out += separator + symbol;
        separator = ", ";
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if ((argc != 3 && argc != 4) || (what != "signature" && what != "unwind")) {
        std::fprintf(stderr, "usage: macho-check signature|unwind FILE [ARCH]\n");
        return 1;
    }
    const std::string file = argv[2];
    const std::string arch = argc == 4 ? argv[3] : "";
    const Outcome<std::string> data = FileBytes::read(file);
    if (!data) {
        std::fprintf(stderr, "macho-check: %s: %s\n", file.c_str(), data.problem().c_str());
        return 1;
    }
    const Outcome<macho::structure::Image> m =
        macho::structure::Image::parse(macho::structure::Bytes(*data));
    if (!m) {
        std::fprintf(stderr, "macho-check: %s (file): %s\n", file.c_str(), m.problem().c_str());
        return 1;
    }
    bool found = false;
    for (const macho::structure::Slice& slice : m->slices) {
        const std::string sliceName = slice.archName();
        if (!arch.empty() && sliceName != arch) continue;
        found = true;
        const Outcome<std::string> line = checkSlice(what, slice);
        if (!line) {
            std::fprintf(stderr, "macho-check: %s (%s): %s\n", file.c_str(), sliceName.c_str(),
                         line.problem().c_str());
            return 1;
        }
        std::printf("%s (%s): %s\n", file.c_str(), sliceName.c_str(), line->c_str());
    }
    if (!found) {
        std::fprintf(stderr, "macho-check: %s: no %s slice\n", file.c_str(), arch.c_str());
        return 1;
    }
    return 0;
}
