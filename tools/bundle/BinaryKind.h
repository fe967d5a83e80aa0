// What kind of executable or library a file is, as the Mach-O reader
// tells it: a Mach-O (thin or universal), an ELF file, or neither (a file
// that cannot be read too).
#ifndef BINARYKIND_H
#define BINARYKIND_H

#include <string>

#include "MachOFacts.h"

enum class BinaryKind { MachO, Elf, Other };

BinaryKind binaryKind(const macho::facts::File& file);
BinaryKind binaryKind(const std::string& path);

// "a Mach-O", "an ELF", "neither a Mach-O nor an ELF"
const char* describe(BinaryKind kind);

#endif
