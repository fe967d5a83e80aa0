// The numbers of the Mach-O format that the tools read and write, each
// named once: magics, CPU types, file types, load commands, the layout of
// the headers and commands the tools decode, and the code signature's
// blobs.  Nothing here reads a byte; MachOStructure.h reads the structure
// and MachOFacts.h the facts a packager asks about.
//
// Each name says what the number is, under a namespace for its kind
// (`macho::cpu::arm64`, `macho::loadCommand::codeSignature`,
// `macho::codeDirectory::hashSha256`); the comment beside it gives Apple's
// name, for looking it up.  The names are not Apple's own so that they
// cannot meet the platform headers' macros of the same numbers.  Field
// offsets count bytes from the start of their structure.  Slices are in
// their own byte order (little-endian for every slice the tools check);
// the universal header and the code signature are big-endian always.
//
// A number gets a name here when code reads or writes it; add what you
// need, where its kind is.
#ifndef MACHOFORMAT_H
#define MACHOFORMAT_H

#include <cstddef>
#include <cstdint>

namespace macho {

// The first four bytes, read big-endian.
namespace magic {
constexpr std::uint32_t universal = 0xcafebabe;          // FAT_MAGIC
constexpr std::uint32_t universal64 = 0xcafebabf;        // FAT_MAGIC_64
constexpr std::uint32_t thin32 = 0xfeedface;             // MH_MAGIC, big-endian slice
constexpr std::uint32_t thin64 = 0xfeedfacf;             // MH_MAGIC_64, big-endian slice
constexpr std::uint32_t thin32Swapped = 0xcefaedfe;      // MH_CIGAM, little-endian slice
constexpr std::uint32_t thin64Swapped = 0xcffaedfe;      // MH_CIGAM_64, little-endian slice
constexpr std::uint32_t elf = 0x7f454c46;                // "\x7f" "ELF", not Mach-O at all
} // namespace magic

// The universal (fat) header: magic, count, then one entry per slice.
namespace universal {
constexpr std::uint64_t headerSize = 8;                  // fat_header
constexpr std::uint64_t countOffset = 4;                 // nfat_arch
constexpr std::uint64_t entrySize = 20;                  // fat_arch
constexpr std::uint64_t entrySize64 = 32;                // fat_arch_64
// Fields of an entry; offset and size are 64-bit in fat_arch_64.
constexpr std::uint64_t entryCpuTypeOffset = 0;
constexpr std::uint64_t entryCpuSubtypeOffset = 4;
constexpr std::uint64_t entryOffsetOffset = 8;
constexpr std::uint64_t entrySizeOffset = 12;
constexpr std::uint64_t entrySizeOffset64 = 16;
constexpr std::uint64_t entryAlignOffset = 16;           // log2 of the slice's alignment
constexpr std::uint64_t entryAlignOffset64 = 24;
// lipo aligns a slice to at most 2^15 bytes (cctools' MAXSECTALIGN).
constexpr std::uint32_t maxAlign = 15;
// More slices than this and the universal magic is a Java class file's
// (the same four bytes, then its version, 45 and up).
constexpr std::uint32_t maxSlices = 32;
} // namespace universal

namespace cpu {
constexpr std::uint32_t x86 = 7;                         // CPU_TYPE_X86 (i386)
constexpr std::uint32_t x86_64 = 0x01000007;             // CPU_TYPE_X86_64
constexpr std::uint32_t arm = 12;                        // CPU_TYPE_ARM
constexpr std::uint32_t arm64 = 0x0100000c;              // CPU_TYPE_ARM64
constexpr std::uint32_t arm64_32 = 0x0200000c;           // CPU_TYPE_ARM64_32
constexpr std::uint32_t powerPC = 18;                    // CPU_TYPE_POWERPC
constexpr std::uint32_t powerPC64 = 0x01000012;          // CPU_TYPE_POWERPC64
// The subtype without its capability bits (CPU_SUBTYPE_MASK).
constexpr std::uint32_t subtypeMask = 0x00ffffff;
constexpr std::uint32_t subtypeX86_64H = 8;              // CPU_SUBTYPE_X86_64_H
constexpr std::uint32_t subtypeArmV7 = 9;                // CPU_SUBTYPE_ARM_V7
constexpr std::uint32_t subtypeArmV7S = 11;              // CPU_SUBTYPE_ARM_V7S
constexpr std::uint32_t subtypeArm64E = 2;               // CPU_SUBTYPE_ARM64E
} // namespace cpu

// mach_header and mach_header_64.
namespace header {
constexpr std::uint64_t size32 = 28;
constexpr std::uint64_t size64 = 32;
constexpr std::uint64_t cpuTypeOffset = 4;
constexpr std::uint64_t cpuSubtypeOffset = 8;
constexpr std::uint64_t fileTypeOffset = 12;
constexpr std::uint64_t commandCountOffset = 16;         // ncmds
constexpr std::uint64_t commandsSizeOffset = 20;         // sizeofcmds
constexpr std::uint64_t flagsOffset = 24;
} // namespace header

namespace fileType {
constexpr std::uint32_t object = 1;                      // MH_OBJECT
constexpr std::uint32_t execute = 2;                     // MH_EXECUTE
constexpr std::uint32_t dylib = 6;                       // MH_DYLIB
constexpr std::uint32_t dylinker = 7;                    // MH_DYLINKER
constexpr std::uint32_t bundle = 8;                      // MH_BUNDLE
} // namespace fileType

// Every load command begins with its kind and its size, the size included.
namespace loadCommand {
constexpr std::uint64_t kindOffset = 0;                  // cmd
constexpr std::uint64_t sizeOffset = 4;                  // cmdsize
constexpr std::uint32_t minSize = 8;

constexpr std::uint32_t segment64 = 0x19;                // LC_SEGMENT_64
constexpr std::uint32_t codeSignature = 0x1d;            // LC_CODE_SIGNATURE
constexpr std::uint32_t uuid = 0x1b;                     // LC_UUID
constexpr std::uint32_t versionMinMacos = 0x24;          // LC_VERSION_MIN_MACOSX
constexpr std::uint32_t versionMinIphoneos = 0x25;       // LC_VERSION_MIN_IPHONEOS
constexpr std::uint32_t versionMinTvos = 0x2f;           // LC_VERSION_MIN_TVOS
constexpr std::uint32_t versionMinWatchos = 0x30;        // LC_VERSION_MIN_WATCHOS
constexpr std::uint32_t buildVersion = 0x32;             // LC_BUILD_VERSION
constexpr std::uint32_t chainedFixups = 0x80000034;      // LC_DYLD_CHAINED_FIXUPS
constexpr std::uint32_t dyldInfo = 0x22;                 // LC_DYLD_INFO
constexpr std::uint32_t dyldInfoOnly = 0x80000022;       // LC_DYLD_INFO_ONLY
} // namespace loadCommand

// LC_CODE_SIGNATURE and LC_DYLD_CHAINED_FIXUPS (linkedit_data_command):
// where the signature or the fixups lie in the slice.
namespace linkeditData {
constexpr std::uint64_t dataOffsetOffset = 8;            // dataoff
constexpr std::uint64_t dataSizeOffset = 12;             // datasize
constexpr std::uint32_t size = 16;
} // namespace linkeditData

// The chained fixups that LC_DYLD_CHAINED_FIXUPS points at: a header, the
// starts of each segment's chains, the import table and its names.  Each
// pointer slot of a chain holds a rebase or a bind and the distance to
// the next slot.
namespace chainedFixups {
// dyld_chained_fixups_header
constexpr std::uint64_t versionOffset = 0;               // fixups_version
constexpr std::uint64_t startsOffset = 4;                // starts_offset
constexpr std::uint64_t importsOffset = 8;               // imports_offset
constexpr std::uint64_t symbolsOffset = 12;              // symbols_offset
constexpr std::uint64_t importCountOffset = 16;          // imports_count
constexpr std::uint64_t importFormatOffset = 20;         // imports_format
constexpr std::uint64_t symbolFormatOffset = 24;         // symbols_format
constexpr std::uint64_t headerSize = 28;
constexpr std::uint32_t symbolsUncompressed = 0;
// The import table's entry formats.
constexpr std::uint32_t importPlain = 1;                 // DYLD_CHAINED_IMPORT
constexpr std::uint32_t importAddend = 2;                // DYLD_CHAINED_IMPORT_ADDEND
constexpr std::uint32_t importAddend64 = 3;              // DYLD_CHAINED_IMPORT_ADDEND64
constexpr std::uint64_t importPlainSize = 4;
constexpr std::uint64_t importAddendSize = 8;
constexpr std::uint64_t importAddend64Size = 16;
constexpr int importNameShift = 9;                       // name_offset, above ordinal and weak bit
constexpr int importNameShift64 = 32;
// dyld_chained_starts_in_image: a count, then one offset per segment (0:
// no fixups in it).
constexpr std::uint64_t segmentCountOffset = 0;          // seg_count
constexpr std::uint64_t segmentStartsOffset = 4;         // seg_info_offset[]
constexpr std::uint64_t segmentStartsEntrySize = 4;
// dyld_chained_starts_in_segment
constexpr std::uint64_t pageSizeOffset = 4;              // page_size
constexpr std::uint64_t pointerFormatOffset = 6;         // pointer_format
constexpr std::uint64_t segmentOffsetOffset = 8;         // segment_offset, from the image's base
constexpr std::uint64_t pageCountOffset = 20;            // page_count
constexpr std::uint64_t pageStartsOffset = 22;           // page_start[]
constexpr std::uint64_t pageStartSize = 2;
constexpr std::uint16_t pageStartNone = 0xffff;          // DYLD_CHAINED_PTR_START_NONE
// The 64-bit pointer formats: rebase targets as addresses, or as offsets
// from the image's base.  Both keep a bind bit on top, the distance to
// the next slot in 4-byte steps below it, and the target in the low bits.
constexpr std::uint16_t pointer64 = 2;                   // DYLD_CHAINED_PTR_64
constexpr std::uint16_t pointer64Offset = 6;             // DYLD_CHAINED_PTR_64_OFFSET
constexpr std::uint64_t pointerSize = 8;
constexpr std::uint64_t pointerStride = 4;
constexpr int bindBit = 63;
constexpr int nextShift = 51;
constexpr std::uint64_t nextMask = 0xfff;
constexpr std::uint64_t rebaseTargetMask = (std::uint64_t(1) << 36) - 1;
constexpr int rebaseHigh8Shift = 36;
constexpr int high8Place = 56;                           // where the high byte goes in the pointer
constexpr std::uint64_t bindOrdinalMask = 0xffffff;
constexpr int bindAddendShift = 24;
constexpr std::uint64_t byteMask = 0xff;
} // namespace chainedFixups

// LC_DYLD_INFO(_ONLY) (dyld_info_command): where dyld's opcodes lie in the
// slice.  The bind opcodes say which pointer slots dyld fills with which
// imported symbol: each byte is an opcode in its high nibble and an
// immediate operand in its low one, some followed by ULEB128 or SLEB128
// numbers or a symbol name.
namespace dyldInfo {
constexpr std::uint64_t bindOffsetOffset = 16;           // bind_off
constexpr std::uint64_t bindSizeOffset = 20;             // bind_size
constexpr std::uint8_t opcodeMask = 0xf0;                // BIND_OPCODE_MASK
constexpr std::uint8_t immediateMask = 0x0f;             // BIND_IMMEDIATE_MASK
constexpr std::uint8_t done = 0x00;                      // BIND_OPCODE_DONE
constexpr std::uint8_t setDylibOrdinalImm = 0x10;        // BIND_OPCODE_SET_DYLIB_ORDINAL_IMM
constexpr std::uint8_t setDylibOrdinalUleb = 0x20;       // BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB
constexpr std::uint8_t setDylibSpecialImm = 0x30;        // BIND_OPCODE_SET_DYLIB_SPECIAL_IMM
constexpr std::uint8_t setSymbol = 0x40;                 // BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM
constexpr std::uint8_t setType = 0x50;                   // BIND_OPCODE_SET_TYPE_IMM
constexpr std::uint8_t setAddendSleb = 0x60;             // BIND_OPCODE_SET_ADDEND_SLEB
constexpr std::uint8_t setSegmentAndOffset = 0x70;       // BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB
constexpr std::uint8_t addAddressUleb = 0x80;            // BIND_OPCODE_ADD_ADDR_ULEB
constexpr std::uint8_t bind = 0x90;                      // BIND_OPCODE_DO_BIND
constexpr std::uint8_t bindAddAddressUleb = 0xa0;        // BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB
constexpr std::uint8_t bindAddAddressScaled = 0xb0;      // BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED
constexpr std::uint8_t bindTimesSkipping = 0xc0;         // BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB
constexpr std::uint64_t pointerSize = 8;                 // what each bind fills, and steps over
} // namespace dyldInfo

// LC_BUILD_VERSION (build_version_command).
namespace buildVersion {
constexpr std::uint64_t platformOffset = 8;
constexpr std::uint64_t minimumOffset = 12;              // minos, packed xxxx.yy.zz
constexpr std::uint64_t sdkOffset = 16;                  // sdk, packed
constexpr std::uint32_t size = 24;                       // without its tools
constexpr std::uint32_t platformMacos = 1;               // PLATFORM_MACOS
constexpr std::uint32_t platformIos = 2;                 // PLATFORM_IOS
constexpr std::uint32_t platformTvos = 3;                // PLATFORM_TVOS
constexpr std::uint32_t platformWatchos = 4;             // PLATFORM_WATCHOS
} // namespace buildVersion

// LC_UUID (uuid_command).
namespace uuid {
constexpr std::uint64_t valueOffset = 8;                 // uuid[16]
constexpr std::uint32_t valueSize = 16;
constexpr std::uint32_t size = 24;
} // namespace uuid

// LC_VERSION_MIN_MACOSX (version_min_command).
namespace versionMin {
constexpr std::uint64_t minimumOffset = 8;               // version, packed
constexpr std::uint64_t sdkOffset = 12;                  // sdk, packed
constexpr std::uint32_t size = 16;
} // namespace versionMin

// LC_SEGMENT_64 (segment_command_64), followed by its sections.
namespace segment64 {
constexpr std::uint64_t nameOffset = 8;                  // segname[16]
constexpr std::uint64_t addressOffset = 24;              // vmaddr
constexpr std::uint64_t memorySizeOffset = 32;           // vmsize
constexpr std::uint64_t fileOffsetOffset = 40;           // fileoff
constexpr std::uint64_t fileSizeOffset = 48;             // filesize
constexpr std::uint64_t sectionCountOffset = 64;         // nsects
constexpr std::uint64_t size = 72;
constexpr std::size_t nameSize = 16;
} // namespace segment64

// section_64, as many as the segment's nsects after it.
namespace section64 {
constexpr std::uint64_t nameOffset = 0;                  // sectname[16]
constexpr std::uint64_t segmentNameOffset = 16;          // segname[16]
constexpr std::uint64_t addressOffset = 32;              // addr
constexpr std::uint64_t sizeOffset = 40;                 // size
constexpr std::uint64_t fileOffsetOffset = 48;           // offset
constexpr std::uint64_t flagsOffset = 64;                // flags
constexpr std::uint64_t size = 80;
// The section's type, the low byte of its flags (SECTION_TYPE).
constexpr std::uint32_t typeMask = 0xff;
// Types whose content is zeros in memory and nothing in the file.
constexpr std::uint32_t typeZeroFill = 0x1;              // S_ZEROFILL
constexpr std::uint32_t typeGigabyteZeroFill = 0xc;      // S_GB_ZEROFILL
constexpr std::uint32_t typeThreadLocalZeroFill = 0x12;  // S_THREAD_LOCAL_ZEROFILL
} // namespace section64

// The code signature that LC_CODE_SIGNATURE points at: a superblob
// (magic, length, count) and an index of (slot, offset) entries, each
// offset from the superblob's start to a blob that begins with its own
// magic and length.  All of it big-endian.
namespace signature {
constexpr std::uint32_t superBlobMagic = 0xfade0cc0;     // CSMAGIC_EMBEDDED_SIGNATURE
constexpr std::uint32_t codeDirectoryMagic = 0xfade0c02; // CSMAGIC_CODEDIRECTORY
constexpr std::uint32_t entitlementsMagic = 0xfade7171;  // CSMAGIC_EMBEDDED_ENTITLEMENTS
constexpr std::uint32_t derEntitlementsMagic = 0xfade7172; // CSMAGIC_EMBEDDED_DER_ENTITLEMENTS
constexpr std::uint32_t requirementsMagic = 0xfade0c01;  // CSMAGIC_REQUIREMENTS
constexpr std::uint32_t blobWrapperMagic = 0xfade0b01;   // CSMAGIC_BLOBWRAPPER: the CMS signature
constexpr std::uint32_t requirementMagic = 0xfade0c00;   // CSMAGIC_REQUIREMENT: one of the set

constexpr std::uint64_t lengthOffset = 4;                // of the superblob and of a blob
constexpr std::uint64_t countOffset = 8;                 // of the superblob
constexpr std::uint64_t superBlobHeaderSize = 12;
constexpr std::uint64_t indexEntrySize = 8;              // slot, offset
constexpr std::uint64_t indexOffsetOffset = 4;           // in an index entry
constexpr std::uint64_t blobHeaderSize = 8;              // magic, length

constexpr std::uint32_t slotCodeDirectory = 0;           // CSSLOT_CODEDIRECTORY
constexpr std::uint32_t slotInfoPlist = 1;               // CSSLOT_INFOSLOT
constexpr std::uint32_t slotRequirements = 2;            // CSSLOT_REQUIREMENTS
constexpr std::uint32_t slotResources = 3;               // CSSLOT_RESOURCEDIR
constexpr std::uint32_t slotEntitlements = 5;            // CSSLOT_ENTITLEMENTS
constexpr std::uint32_t slotDerEntitlements = 7;         // CSSLOT_DER_ENTITLEMENTS
constexpr std::uint32_t slotAlternateFirst = 0x1000;     // CSSLOT_ALTERNATE_CODEDIRECTORIES
constexpr std::uint32_t alternateCount = 5;              // CSSLOT_ALTERNATE_CODEDIRECTORY_MAX
constexpr std::uint32_t slotCms = 0x10000;               // CSSLOT_SIGNATURESLOT
// More index entries than this is no signature the kernel would take.
constexpr std::uint32_t maxBlobs = 64;
} // namespace signature

// The CodeDirectory blob: what the signature says of the code, and one
// hash per page of it.
namespace codeDirectory {
constexpr std::uint64_t versionOffset = 8;
constexpr std::uint64_t flagsOffset = 12;
constexpr std::uint64_t hashesOffset = 16;               // hashOffset: of page 0's hash
constexpr std::uint64_t identifierOffset = 20;           // identOffset
constexpr std::uint64_t specialSlotCountOffset = 24;     // nSpecialSlots
constexpr std::uint64_t codeSlotCountOffset = 28;        // nCodeSlots
constexpr std::uint64_t codeLimitOffset = 32;
constexpr std::uint64_t hashSizeOffset = 36;             // one byte
constexpr std::uint64_t hashTypeOffset = 37;             // one byte
constexpr std::uint64_t platformOffset = 38;             // one byte
constexpr std::uint64_t pageShiftOffset = 39;            // one byte: log2 of the page size
constexpr std::uint64_t teamOffsetOffset = 48;           // teamOffset, from version 0x20200
constexpr std::uint64_t codeLimit64Offset = 56;          // codeLimit64, from version 0x20300
constexpr std::uint64_t execSegBaseOffset = 64;          // execSegBase, from version 0x20400
constexpr std::uint64_t execSegLimitOffset = 72;
constexpr std::uint64_t execSegFlagsOffset = 80;
constexpr std::uint64_t runtimeOffset = 88;              // runtime, from version 0x20500
// The header as far as execSegFlags (version 0x20400) and as far as the
// runtime's preEncryptOffset (0x20500).
constexpr std::uint32_t headerSizeExecSegment = 88;
constexpr std::uint32_t headerSizeRuntime = 96;
constexpr std::uint32_t versionScatter = 0x20100;        // CS_SUPPORTSSCATTER
constexpr std::uint32_t versionTeam = 0x20200;           // CS_SUPPORTSTEAMID
constexpr std::uint32_t versionCodeLimit64 = 0x20300;    // CS_SUPPORTSCODELIMIT64
constexpr std::uint32_t versionExecSegment = 0x20400;    // CS_SUPPORTSEXECSEG
constexpr std::uint32_t versionRuntime = 0x20500;        // CS_SUPPORTSRUNTIME
constexpr std::uint64_t execSegMainBinary = 0x1;         // CS_EXECSEG_MAIN_BINARY
// The header as far as the fields above (version 0x20001 and later).
constexpr std::uint64_t minSize = 44;

constexpr std::uint32_t flagHost = 0x1;                  // CS_HOST
constexpr std::uint32_t flagAdhoc = 0x2;                 // CS_ADHOC
constexpr std::uint32_t flagHard = 0x100;                // CS_HARD
constexpr std::uint32_t flagKill = 0x200;                // CS_KILL
constexpr std::uint32_t flagExpires = 0x400;             // CS_CHECK_EXPIRATION
constexpr std::uint32_t flagRestrict = 0x800;            // CS_RESTRICT
constexpr std::uint32_t flagEnforcement = 0x1000;        // CS_ENFORCEMENT
constexpr std::uint32_t flagLibraryValidation = 0x2000;  // CS_REQUIRE_LV
constexpr std::uint32_t flagRuntime = 0x10000;           // CS_RUNTIME: the hardened runtime
constexpr std::uint32_t flagLinkerSigned = 0x20000;      // CS_LINKER_SIGNED

constexpr std::uint8_t hashSha1 = 1;                     // CS_HASHTYPE_SHA1
constexpr std::uint8_t hashSha256 = 2;                   // CS_HASHTYPE_SHA256
constexpr std::uint8_t hashSha256Truncated = 3;          // CS_HASHTYPE_SHA256_TRUNCATED
constexpr std::uint8_t hashSha384 = 4;                   // CS_HASHTYPE_SHA384
constexpr std::uint8_t cdhashSize = 20;                  // CS_CDHASH_LEN: a cdhash is cut to this
constexpr std::uint8_t sha256Size = 32;
// The page sizes the kernel accepts, as log2.
constexpr std::uint8_t minPageShift = 9;
constexpr std::uint8_t maxPageShift = 16;
} // namespace codeDirectory

} // namespace macho

#endif
