#include "BinaryKind.h"

#include <cstdio>
#include <cstring>
#include <memory>

BinaryKind binaryKind(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    unsigned char magic[4] = {};
    if (!file || std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic) {
        return BinaryKind::Other;
    }
    if (std::memcmp(magic, "\x7f" "ELF", 4) == 0) {
        return BinaryKind::Elf;
    }
    static const unsigned char machMagics[][4] = {
        {0xfe, 0xed, 0xfa, 0xce}, {0xce, 0xfa, 0xed, 0xfe},   // 32-bit
        {0xfe, 0xed, 0xfa, 0xcf}, {0xcf, 0xfa, 0xed, 0xfe},   // 64-bit
        {0xca, 0xfe, 0xba, 0xbe}, {0xca, 0xfe, 0xba, 0xbf},   // universal
    };
    for (const auto& m : machMagics) {
        if (std::memcmp(magic, m, 4) == 0) {
            return BinaryKind::MachO;
        }
    }
    return BinaryKind::Other;
}

const char* describe(BinaryKind kind) {
    switch (kind) {
    case BinaryKind::MachO: return "a Mach-O";
    case BinaryKind::Elf: return "an ELF";
    case BinaryKind::Other: break;
    }
    return "neither a Mach-O nor an ELF";
}
