// Arbitrary bytes as a configuration file: loading and macro expansion must
// end with a model or a VtError, never crash or hang.  With macro texts that
// hold no macro name, expansion must settle, keep the shape of the model and
// change nothing when run again; with texts that bring their own name back
// it may raise only the error for values that do not settle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CfgFile.h"

namespace {

const CfgFile::SectionName sections[] = {
    SectionName::Application,
    SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions,
    SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool sameShape(const CfgFile& a, const CfgFile& b) {
    for (const CfgFile::SectionName& section : sections) {
        const CfgFile::Properties& pa = a.getProperties(section);
        const CfgFile::Properties& pb = b.getProperties(section);
        if (pa.size() != pb.size()) {
            return false;
        }
        for (auto ia = pa.begin(), ib = pb.begin(); ia != pa.end(); ++ia, ++ib) {
            if (ia->first != ib->first ||
                ia->second.size() != ib->second.size()) {
                return false;
            }
        }
    }
    return true;
}

bool sameValues(const CfgFile& a, const CfgFile& b) {
    for (const CfgFile::SectionName& section : sections) {
        if (a.getProperties(section) != b.getProperties(section)) {
            return false;
        }
    }
    return true;
}

void readAll(const CfgFile& cfg) {
    for (const CfgFile::SectionName& section : sections) {
        for (const CfgFile::Property& property : cfg.getProperties(section)) {
            require(!property.second.empty());
            require(CfgFile::asString(property) == property.second.back());
            require(CfgFile::asPathList(property).size() + 1 >=
                    property.second.size());
        }
    }
}

const CfgFile::Macros plainMacros = {
    {"$APPDIR", "/Applications/My App.app/Contents/app"},
    {"$BINDIR", "/Applications/My App.app/Contents/MacOS"},
    {"$ROOTDIR", "/Applications/My App.app"},
};

// $APPDIR grows by a little with every pass, $ROOTDIR doubles.
const CfgFile::Macros growingMacros = {
    {"$APPDIR", "/Users/$APPDIR/My App.app/Contents/app"},
    {"$BINDIR", "/Applications/My App.app/Contents/MacOS"},
    {"$ROOTDIR", "$ROOTDIR/$ROOTDIR"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
    std::istringstream stream(
        std::string(reinterpret_cast<const char*>(data), size));
    CfgFile cfg;
    try {
        cfg = CfgFile::load(stream, "fuzz.cfg");
    } catch (const std::runtime_error&) {
        return 0;
    }
    readAll(cfg);

    const CfgFile expanded = cfg.expandMacros(plainMacros);
    require(sameShape(cfg, expanded));
    require(sameValues(expanded, expanded.expandMacros(plainMacros)));
    readAll(expanded);

    try {
        const CfgFile grown = cfg.expandMacros(growingMacros);
        require(sameShape(cfg, grown));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
