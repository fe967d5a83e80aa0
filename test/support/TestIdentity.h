// Signing identities made by the tests with OpenSSL: a test root CA, an
// intermediate carrying Apple's Developer ID CA extension, and a leaf
// made as the case asks (Developer ID Application extension, Team ID as
// its subject OU, code-signing usage, validity, RSA or EC key), written as
// PEM files and PKCS#12 files in a folder of the test's.
#ifndef TESTIDENTITY_H
#define TESTIDENTITY_H

#include <string>

namespace testsupport {

struct LeafOptions {
    std::string teamId = "7FRXF46ZSN";       // empty: no subject OU
    bool developerId = true;
    bool codeSigning = true;                  // the codeSigning extended key usage
    bool ec = false;                          // an EC P-256 key rather than RSA 2048
    int validFromDays = -1, validToDays = 365;   // from now
    std::string p12Password = "pa55 word";
    // Distinct certificates, besides the chain, of `longChain` and `longP12`.
    int fillers = 0;
};

struct TestIdentity {
    std::string root;        // the CA's certificate, PEM
    std::string chain;       // intermediate then root, PEM
    std::string cert, key;   // the leaf's, PEM
    std::string p12;         // leaf, key and chain
    std::string legacyP12;   // the same under RC2 and 3DES, as Keychain Access writes it
    std::string otherKey;    // a key of the same kind that is not the leaf's
    std::string encryptedKey;   // the leaf's key under `keyPassword`
    std::string slowMacP12;     // `p12` whose MAC asks for 2^31 - 1 iterations
    std::string longChain;      // the chain and the fillers, PEM (with fillers only)
    std::string longP12;        // leaf, key, chain and the fillers (with fillers only)
};

constexpr char keyPassword[] = "s3cret";

// Writes the files under `dir` (made when missing).
TestIdentity makeIdentity(const std::string& dir, const LeafOptions& leafOptions = LeafOptions());

} // namespace testsupport

#endif
