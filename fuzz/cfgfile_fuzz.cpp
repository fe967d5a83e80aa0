// Arbitrary bytes as a configuration file: loading and macro expansion must
// end with a model or a VtError, never crash or hang.  With macro texts that
// hold no macro name, expansion must settle, keep the shape of the model and
// change nothing when run again; with texts that bring their own name back
// it may raise only the error for values that do not settle.  A load
// observer must not change the model, and every line it hears of lies in
// the file.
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

// Checks that every reported line is one of the file's lines.
class LineCheckingObserver : public CfgFile::LoadObserver {
public:
    explicit LineCheckingObserver(long long lineCount) : lineCount(lineCount) {}

    void lineDropped(long long line, DropReason, const CfgFile::SectionName&,
                     const std::string&) override {
        check(line);
    }
    void carriageReturn(long long line) override { check(line); }
    void blockReplaced(long long line, const CfgFile::SectionName&,
                       const std::vector<CfgFile::PropertyName>& lost) override {
        check(line);
        require(!lost.empty());
    }
    void blockStored(long long line, const CfgFile::SectionName&,
                     const ValueLines& lines) override {
        check(line);
        for (const auto& property : lines) {
            for (long long valueLine : property.second) {
                check(valueLine);
            }
        }
    }

private:
    void check(long long line) const { require(line >= 1 && line <= lineCount); }

    long long lineCount;
};

long long countLines(const std::uint8_t* data, std::size_t size) {
    long long lines = 0;
    for (std::size_t i = 0; i != size; ++i) {
        lines += data[i] == '\n';
    }
    return size != 0 && data[size - 1] != '\n' ? lines + 1 : lines;
}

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

    std::istringstream again(
        std::string(reinterpret_cast<const char*>(data), size));
    LineCheckingObserver observer(countLines(data, size));
    require(sameValues(cfg, CfgFile::load(again, "fuzz.cfg", &observer)));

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
