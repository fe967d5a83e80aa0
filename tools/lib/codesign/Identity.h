// A signing identity read from files, and the CMS signature it makes over
// a slice's code directories.
//
// An identity is a private key, its certificate (the leaf) and the
// certificates between the leaf and a root, read from memory: PEM text
// (`fromPem`: the key, possibly encrypted, the leaf, and an optional chain
// file of one or more certificates) or a PKCS#12 file and its password
// (`fromPkcs12`).  The caller reads the files and the password; each input
// carries its path, which every message names.  A password is never part
// of a message.  Loading refuses, in one line: input that is not the key
// or certificate asked for, a wrong password, a key that is not the
// certificate's, a certificate outside its validity period, and one not
// made for code signing (no codeSigning extended key usage): macOS would
// refuse what such a certificate signs, so nothing is signed with it.
// Likewise a chain of more than `cms::maxCertificates` distinct
// certificates with the leaf (the signature's reader refuses it), and a
// PKCS#12 file whose MAC asks for more than `maxMacIterations` iterations,
// refused before any password is tried.
//
// What the signer takes from the leaf (`Facts`): the Team ID (its subject
// OU), whether it carries Apple's Developer ID Application extension, and
// its SHA-1 hash.  `designatedRequirement` gives the requirement set a
// slice signed by the identity binds: codesign's Developer ID form for a
// Developer ID leaf (Requirements.h), otherwise
//   identifier "<id>" and certificate leaf = H"<leaf's SHA-1>"
// which holds for that one certificate only, however it was issued.
//
// `sign` makes the detached CMS SignedData, DER, over the primary code
// directory's bytes: SHA-256, the leaf's key (RSA or EC), the signed
// attributes macOS checks (content type, signing time, message digest,
// Apple's property list of cdhashes and its list of (hash type, full hash)
// per code directory), no S/MIME capabilities, and the certificates of the
// identity: leaf, intermediates and a root where given, as codesign
// carries Apple's root.  With a `Timestamper`, the token it returns for
// the signer's signature value goes in as the unsigned attribute
// id-aa-timeStampToken.
//
// The CMS and X.509 work is the platform's: OpenSSL on Linux.  On macOS
// key files are not used (the keychain's identities sign through the
// system's codesign): loading fails in one line.  Nothing here raises.
#ifndef SIGNING_IDENTITY_H
#define SIGNING_IDENTITY_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"

namespace signing {

// OpenSSL and macOS write 2048, Java's keytool 10,000: a thousand times
// the first is no file of a tool, and its count would hold the run.
constexpr std::uint64_t maxMacIterations = 1000000;

// An input read by the caller: its path, for messages, and its bytes.
struct InputFile {
    std::string path;
    std::string bytes;
};

// One code directory of the slice being signed, the primary one first.
struct SignedDirectory {
    std::uint8_t hashType;       // macho::codeDirectory::hash...
    std::string_view bytes;
};

// The RFC 3161 token (DER) for a signature value, or why there is none.
using Timestamper = std::function<Outcome<std::string>(std::string_view signatureValue)>;

class Identity {
public:
    struct Facts {
        std::optional<std::string> teamId;   // the leaf's subject OU
        bool developerId = false;            // the Developer ID Application extension
        std::string leafSha1;                // of the leaf's DER
        std::string commonName;
    };

    // `password`: of an encrypted key; none for a plain one.
    static Outcome<Identity> fromPem(const InputFile& key, const InputFile& certificate,
                                     const std::optional<InputFile>& chain,
                                     const std::optional<std::string>& password);
    // No password: the file is expected to have none.
    static Outcome<Identity> fromPkcs12(const InputFile& p12,
                                        const std::optional<std::string>& password);

    const Facts& facts() const { return leaf; }

    // The requirement set to bind for code of `identifier`.
    std::string designatedRequirement(const std::string& identifier) const;

    // The CMS signature's DER bytes, signed at `when`.
    Outcome<std::string> sign(const std::vector<SignedDirectory>& directories,
                              std::chrono::system_clock::time_point when,
                              const Timestamper& timestamper) const;

    struct Keys;    // the platform's key and certificates

private:
    std::shared_ptr<const Keys> keys;
    Facts leaf;
};

// The property list of Apple's code-directory-hashes attribute:
// {"cdhashes": [data...]}, each code directory's hash cut to 20 bytes, as
// codesign writes it.
std::string cdhashPlist(const std::vector<SignedDirectory>& directories);

} // namespace signing

#endif
