// What kind of executable or library a file is, from its first bytes.
#ifndef BINARYKIND_H
#define BINARYKIND_H

#include <string>

enum class BinaryKind { MachO, Elf, Other };

// Other for a file that cannot be read too.
BinaryKind binaryKind(const std::string& path);

// "a Mach-O", "an ELF", "neither a Mach-O nor an ELF"
const char* describe(BinaryKind kind);

#endif
