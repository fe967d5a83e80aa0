// The record signatures and field values of the zip format that both the
// archive reader (Zip.h) and the bundle zipper (notary/BundleZip.h) use.
#ifndef ZIPFORMAT_H
#define ZIPFORMAT_H

#include <cstdint>

namespace Zip::format {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;

} // namespace Zip::format

#endif
