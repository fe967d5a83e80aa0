// Arbitrary bytes as a Mach-O file for macho-check: parsing the whole
// structure and both checks of every slice must end with a result or a
// MachOError, never crash, hang or read outside the buffer.
#include <cstddef>
#include <cstdint>

#include "CodeSignature.h"
#include "MachOImage.h"
#include "UnwindCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const macho::MachO m = macho::MachO::parse(macho::Bytes(data, size));
        for (const macho::Slice& slice : m.slices) {
            try {
                codesign::verify(slice);
            } catch (const macho::MachOError&) {
            }
            try {
                unwind::verify(slice);
            } catch (const macho::MachOError&) {
            }
        }
    } catch (const macho::MachOError&) {
    }
    return 0;
}
