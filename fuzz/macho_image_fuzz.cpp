// Arbitrary bytes as a Mach-O file for macho-check: parsing the whole
// structure and both checks of every slice must end with a result or a
// refusal (the unwind check's raised VtError), never crash, hang or read
// outside the buffer.
#include <cstddef>
#include <cstdint>

#include "CodeSignature.h"
#include "MachOStructure.h"
#include "UnwindCheck.h"
#include "VtError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace macho::structure;
    const Outcome<Image> m = Image::parse(Bytes(data, size));
    if (!m) {
        return 0;
    }
    for (const Slice& slice : m->slices) {
        (void)codesign::verify(slice);
        try {
            unwind::verify(slice);
        } catch (const VtErrorBase&) {
        }
    }
    return 0;
}
