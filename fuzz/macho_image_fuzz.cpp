// Arbitrary bytes as a Mach-O file for macho-check: parsing the whole
// structure and both checks of every slice must end with a result or a
// VtError, never crash, hang or read outside the buffer.
#include <cstddef>
#include <cstdint>

#include "CodeSignature.h"
#include "MachOStructure.h"
#include "UnwindCheck.h"
#include "VtError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        using namespace macho::structure;
        const Image m = Image::parse(Bytes(data, size));
        for (const Slice& slice : m.slices) {
            try {
                codesign::verify(slice);
            } catch (const VtErrorBase&) {
            }
            try {
                unwind::verify(slice);
            } catch (const VtErrorBase&) {
            }
        }
    } catch (const VtErrorBase&) {
    }
    return 0;
}
