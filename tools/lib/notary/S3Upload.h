// A submission's file sent to the Amazon S3 object the notary service
// names, each request signed with Signature Version 4 under the temporary
// credentials it hands out (their session token as x-amz-security-token,
// the payload's SHA-256 as x-amz-content-sha256) and retried as every
// request is (Http.h).
//
// A file of at most `multipartAbove` bytes goes in one PUT, retried whole.
// A larger one goes in parts, as Amazon documents its multipart upload:
//   POST   OBJECT?uploads                     -> <UploadId>
//   PUT    OBJECT?partNumber=N&uploadId=ID    each `partSize` bytes of the
//          file (the last fewer), streamed from the file and hashed just
//          before it is sent; its answer's ETag header kept
//   POST   OBJECT?uploadId=ID                 the parts' numbers and ETags
// so that a lost connection costs one part sent again, not the file.  A
// part given up after its retries, or a completion refused, ends in
//   DELETE OBJECT?uploadId=ID
// so that Amazon drops the parts it keeps.  The completion may be answered
// 200 with an <Error> in the body; that is asked again as a 5xx is.  A
// completion answered 404 NoSuchUpload names an upload Amazon no longer
// keeps: aborted, never known, or completed already, by an earlier
// attempt whose answer was lost (a completion is asked again when its
// connection is cut, as every request is).  Then
//   HEAD   OBJECT
// tells which: the object there with the file's size (Content-Length) is
// the upload done; else the NoSuchUpload is the failure, with no DELETE,
// there being nothing left to drop.
//
// A failure is one line saying which step it was at, Amazon's answer
// shown bounded, the access key id and the canonical request (which holds
// the session token) hidden in it.
#ifndef NOTARY_S3UPLOAD_H
#define NOTARY_S3UPLOAD_H

#include <cstdint>
#include <functional>
#include <string>

#include "notary/Http.h"
#include "notary/SigV4.h"

namespace notary::s3 {

// The notary service's bucket is in this region.
extern const char* const region;

// Parts of 16 MiB: on an uplink of 1 to 10 MB/s a part is some seconds of
// sending, so a lost connection costs seconds, while each part's own round
// trip stays a few percent of its time.  Amazon takes at least 5 MiB but
// in the last part, and at most 10,000 parts: 156 GiB, far past a zip's
// 4 GiB.
constexpr std::uint64_t partSize = std::uint64_t(16) << 20;
constexpr std::uint64_t maxParts = 10000;
// At most two parts' worth, one PUT: sent again whole it costs no more
// than two lost parts would, and it spares the start and the completion.
constexpr std::uint64_t multipartAbove = 2 * partSize;

struct Object {
    std::string url;    // https://HOST/PATH, the path encoded
    std::string host;   // as libcurl sends it, the port with it unless 443
    std::string path;   // the same path, not encoded, for the signature
};

struct File {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;   // lower-case hex, of the whole file
};

Outcome<void> upload(http::Client& client, const Object& object, const sigv4::Credentials& credentials,
            const std::function<std::int64_t()>& clock, const File& file);

} // namespace notary::s3

#endif
