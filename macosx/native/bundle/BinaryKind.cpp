#include "BinaryKind.h"

BinaryKind binaryKind(const MachO::File& file) {
    switch (file.format) {
    case MachO::Format::Thin:
    case MachO::Format::Universal:
        return BinaryKind::MachO;
    case MachO::Format::Elf:
        return BinaryKind::Elf;
    case MachO::Format::Other:
        break;
    }
    return BinaryKind::Other;
}

BinaryKind binaryKind(const std::string& path) { return binaryKind(MachO::readFile(path)); }

const char* describe(BinaryKind kind) {
    switch (kind) {
    case BinaryKind::MachO: return "a Mach-O";
    case BinaryKind::Elf: return "an ELF";
    case BinaryKind::Other: break;
    }
    return "neither a Mach-O nor an ELF";
}
