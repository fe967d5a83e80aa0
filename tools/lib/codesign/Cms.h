// The CMS signature of an identity-signed slice (the blob wrapper in slot
// signature::slotCms), read from its DER bytes: the certificates it
// carries, which of them signed, the digest it signed, Apple's attributes
// naming the code directories' hashes, and whether it carries a signing
// time and a secure timestamp.
//
// The reading is the platform's: OpenSSL on Linux, the Security
// framework's CMS decoder on macOS.  OpenSSL shows the signed message
// digest and the signer's digest algorithm, which the caller compares with
// the signed content itself; the Security framework shows neither, and
// verifies the signature over `signedContent` instead (`signsContent`).
// Either way the caller decides what a mismatch means.  `read` never
// raises (Outcome.h): bytes that are not DER CMS, a message without a
// signer, more than `maxCertificates`, give the reason in one line.
#ifndef SIGNING_CMS_H
#define SIGNING_CMS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Outcome.h"

namespace signing::cms {

// Apple's Developer ID certificate extensions: of the Developer ID
// Application leaf, and of the Developer ID intermediate.
constexpr char developerIdApplicationOid[] = "1.2.840.113635.100.6.1.13";
constexpr char developerIdIntermediateOid[] = "1.2.840.113635.100.6.2.6";
// The signer's attributes: Apple's property list of cdhashes and list of
// (hash type, hash), and the RFC 3161 token (unsigned).
constexpr char cdhashListOid[] = "1.2.840.113635.100.9.1";
constexpr char cdhashesOid[] = "1.2.840.113635.100.9.2";
constexpr char timestampTokenOid[] = "1.2.840.113549.1.9.16.2.14";

// A signing chain is a leaf, an intermediate or two and a root; a message
// with more is refused rather than walked.
constexpr std::size_t maxCertificates = 16;

struct Certificate {
    std::string commonName;
    std::string organizationalUnit;      // a Developer ID's Team ID
    bool developerIdApplication = false; // the leaf extension of Developer ID Application
    bool developerIdIntermediate = false;
};

struct Message {
    std::vector<Certificate> certificates;
    std::optional<std::size_t> leaf;     // the signer's, in `certificates`
    std::uint8_t digestType = 0;         // the signer's digest as a code-directory hash type; 0: other
    std::optional<std::string> messageDigest;
    // Set where the platform verifies the signature over the signed
    // content itself (macOS) rather than show its digest; unset elsewhere.
    std::optional<bool> signsContent;
    // The hashes of Apple's two attributes: the property list's (cut to
    // 20 bytes) and the list of (hash type, whole hash).
    std::optional<std::vector<std::string>> cdhashList;
    std::optional<std::vector<std::pair<std::uint8_t, std::string>>> cdhashes;
    bool signingTime = false;
    bool timestamp = false;              // an RFC 3161 token among the unsigned attributes
};

bool available();
// `signedContent`: the detached content the signature covers (a code
// signature's primary code directory); empty when not at hand.
Outcome<Message> read(std::string_view der, std::string_view signedContent = {});

// The hashes in the property list of Apple's code-directory-hashes
// attribute ({"cdhashes": [data...]}); what is not data is passed over.
std::vector<std::string> cdhashListOf(std::string_view plist);

} // namespace signing::cms

#endif
