#include "BinaryKind.h"

BinaryKind binaryKind(const macho::facts::File& file) {
    if (file.isMachO()) {
        return BinaryKind::MachO;
    }
    return file.format == macho::facts::Format::Elf ? BinaryKind::Elf : BinaryKind::Other;
}

BinaryKind binaryKind(const std::string& path) { return binaryKind(macho::facts::readFile(path)); }

const char* describe(BinaryKind kind) {
    switch (kind) {
    case BinaryKind::MachO: return "a Mach-O";
    case BinaryKind::Elf: return "an ELF";
    case BinaryKind::Other: break;
    }
    return "neither a Mach-O nor an ELF";
}
