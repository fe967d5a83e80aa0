// Arbitrary bytes as a Mach-O file for macho-check: parsing the whole
// structure and both checks of every slice must end with a result or a
// refusal, never crash, hang or read outside the buffer.
#include <cstddef>
#include <cstdint>

#include "CodeSignature.h"
#include "MachOStructure.h"
#include "UnwindCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace macho::structure;
    const Outcome<Image> m = Image::parse(Bytes(data, size));
    if (!m) {
        return 0;
    }
    for (const Slice& slice : m->slices) {
        (void)codesign::verify(slice);
        (void)unwind::verify(slice);
    }
    return 0;
}
