// A bundle zipped as `ditto -c -k --keepParent BUNDLE ZIP` zips it, for the
// notary service: the bundle's folder itself first ("MyApp.app/"), then
// everything under it, folders as entries of their own, links kept as
// links (the target as the entry's content), files deflated, every
// entry's Unix mode and modification time kept, and no resource-fork
// folders (__MACOSX/).  The archive is streamed into its file and hashed
// (SHA-256) as it is written, so that a bundle of any size costs a few
// buffers of memory.
//
// A bundle holding what a zip cannot (a FIFO, a socket, a device), or one
// whose zip would pass 4 GiB, fails naming it; the caller
// removes the unfinished file.
#ifndef NOTARY_BUNDLEZIP_H
#define NOTARY_BUNDLEZIP_H

#include <cstdint>
#include <string>

#include "Outcome.h"

namespace notary {

struct ZipFacts {
    std::uint64_t size = 0;
    std::string sha256;   // lower-case hex
};

Outcome<ZipFacts> zipBundle(const std::string& bundle, const std::string& zipFile);

} // namespace notary

#endif
