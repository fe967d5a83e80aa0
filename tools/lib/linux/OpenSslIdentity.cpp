// Identities and their CMS signatures through OpenSSL's PEM, PKCS#12,
// X.509 and CMS interfaces.
#include "codesign/Identity.h"

#include <ctime>
#include <set>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include "MachOFormat.h"
#include "OpenSslObjects.h"
#include "codesign/Cms.h"

namespace signing {

struct Identity::Keys {
    openssl::Owned<EVP_PKEY> key;
    openssl::Owned<X509> leaf;
    std::vector<openssl::Owned<X509>> chain;   // without the leaf
};

namespace {

namespace cd = macho::codeDirectory;
using openssl::Owned;
using Loaded = Outcome<Identity>;

// The reason of OpenSSL's latest error, its queue then emptied.
std::string openSslReason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = ERR_reason_error_string(code);
    ERR_clear_error();
    return reason ? reason : "unknown error";
}

Owned<BIO> memory(const std::string& bytes) {
    return Owned<BIO>(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
}

// PEM's password callback: the password given, or a refusal.
int passwordOf(char* buffer, int size, int, void* given) {
    const auto* password = static_cast<const std::optional<std::string>*>(given);
    if (!*password || (*password)->size() > std::size_t(size)) {
        return -1;
    }
    (*password)->copy(buffer, (*password)->size());
    return int((*password)->size());
}

Outcome<Owned<EVP_PKEY>> pemKey(const InputFile& file, const std::optional<std::string>& password) {
    using O = Outcome<Owned<EVP_PKEY>>;
    // Both PEM forms of an encrypted key say so in their text.
    const bool encrypted = file.bytes.find("ENCRYPTED") != std::string::npos;
    if (encrypted && !password) {
        return O::failure(file.path + ": is an encrypted key and no password was given");
    }
    const auto bio = memory(file.bytes);
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordOf,
                                                const_cast<std::optional<std::string>*>(&password)));
    ERR_clear_error();
    if (!key) {
        return O::failure(file.path + (encrypted ? ": cannot be decrypted with the password given"
                                                 : ": is not a private key in PEM form"));
    }
    return O(std::move(key));
}

Outcome<std::vector<Owned<X509>>> pemCertificates(const InputFile& file) {
    using O = Outcome<std::vector<Owned<X509>>>;
    const auto bio = memory(file.bytes);
    std::vector<Owned<X509>> out;
    while (Owned<X509> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        out.push_back(std::move(cert));
    }
    ERR_clear_error();
    if (out.empty()) {
        return O::failure(file.path + ": has no certificate in PEM form");
    }
    return O(std::move(out));
}

std::string day(const ASN1_TIME* time) {
    std::tm tm{};
    char text[16] = "?";
    if (ASN1_TIME_to_tm(time, &tm) == 1) {
        std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    }
    return text;
}

// Whether the key may sign with the certificate, now and for code; the
// reason in one line when not.  `keyPath` and `certPath` name the files.
std::optional<std::string> unusable(EVP_PKEY* key, X509* cert, const std::string& keyPath,
                                    const std::string& certPath) {
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        return keyPath + ": is neither an RSA nor an EC key, the kinds macOS takes for code signing";
    }
    if (X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        return keyPath == certPath ? keyPath + ": its private key is not its certificate's"
                                   : keyPath + ": is not the private key of the certificate in " + certPath;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0) {
        return certPath + ": the certificate expired on " + day(X509_get0_notAfter(cert));
    }
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0) {
        return certPath + ": the certificate is not valid before " + day(X509_get0_notBefore(cert));
    }
    const std::uint32_t flags = X509_get_extension_flags(cert);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN)) {
        return certPath + ": the certificate is not for code signing (its extended key usage has no codeSigning)";
    }
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE)) {
        return certPath + ": the certificate is not for code signing (its key usage has no digitalSignature)";
    }
    return std::nullopt;
}

// OpenSSL 3's legacy algorithms beside its default ones, for as long as
// the process runs.
struct LegacyProvider {
    OSSL_PROVIDER* provider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    ~LegacyProvider() {
        if (provider) OSSL_PROVIDER_unload(provider);
    }
};

// The SHA-256 of the certificate's DER: what tells two apart.
std::string fingerprint(X509* cert) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), hash, &length);
    return std::string(reinterpret_cast<const char*>(hash), length);
}

// Both loaders end here: the identity checked, its chain without
// repeats, the leaf's facts read; the reason in one line when unusable.
// `chainPath` names the file the chain came from.
std::optional<std::string> finish(Identity::Keys& keys, const std::string& keyPath,
                                  const std::string& certPath, const std::string& chainPath,
                                  Identity::Facts& facts) {
    if (const auto why = unusable(keys.key.get(), keys.leaf.get(), keyPath, certPath)) {
        return why;
    }
    X509* leaf = keys.leaf.get();
    const std::string unit = openssl::nameEntry(X509_get_subject_name(leaf), NID_organizationalUnitName);
    if (!unit.empty()) facts.teamId = unit;
    facts.commonName = openssl::nameEntry(X509_get_subject_name(leaf), NID_commonName);
    facts.developerId = openssl::hasExtension(leaf, cms::developerIdApplicationOid);
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(leaf, EVP_sha1(), sha1, &length);
    facts.leafSha1.assign(reinterpret_cast<const char*>(sha1), length);
    std::vector<Owned<X509>> chain;
    std::set<std::string> seen = {fingerprint(leaf)};
    for (Owned<X509>& cert : keys.chain) {
        if (seen.insert(fingerprint(cert.get())).second) chain.push_back(std::move(cert));
    }
    keys.chain = std::move(chain);
    // The signature carries them all, and one with more than this is
    // taken for damaged.
    if (keys.chain.size() + 1 > cms::maxCertificates) {
        return chainPath + ": makes a chain of " + std::to_string(keys.chain.size() + 1) +
               " certificates, more than a signing chain's " + std::to_string(cms::maxCertificates);
    }
    return std::nullopt;
}

} // namespace

Outcome<Identity> Identity::fromPem(const InputFile& key, const InputFile& certificate,
                                    const std::optional<InputFile>& chain,
                                    const std::optional<std::string>& password) {
    auto keys = std::make_shared<Keys>();
    auto pkey = pemKey(key, password);
    if (!pkey) return Loaded::failure(pkey.problem());
    keys->key = std::move(*pkey);
    auto certs = pemCertificates(certificate);
    if (!certs) return Loaded::failure(certs.problem());
    keys->leaf = std::move(certs->front());
    for (std::size_t i = 1; i < certs->size(); ++i) keys->chain.push_back(std::move((*certs)[i]));
    if (chain) {
        auto more = pemCertificates(*chain);
        if (!more) return Loaded::failure(more.problem());
        for (auto& cert : *more) keys->chain.push_back(std::move(cert));
    }
    Identity identity;
    if (const auto why = finish(*keys, key.path, certificate.path,
                                chain ? chain->path : certificate.path, identity.leaf)) {
        return Loaded::failure(*why);
    }
    identity.keys = std::move(keys);
    return identity;
}

Outcome<Identity> Identity::fromPkcs12(const InputFile& p12,
                                       const std::optional<std::string>& given) {
    // Keychain Access and older tools protect the certificates with RC2 or
    // 3DES, which OpenSSL 3 keeps in its legacy provider.
    static const LegacyProvider legacy;
    const auto bio = memory(p12.bytes);
    Owned<PKCS12> parsed(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!parsed) {
        ERR_clear_error();
        return Loaded::failure(p12.path + ": is not a PKCS#12 file");
    }
    // Each try of a password costs the MAC's iterations: a file's own
    // count is not trusted with the time of the run.
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, parsed.get());
    std::int64_t count = 1;
    if (iterations && ASN1_INTEGER_get_int64(&count, iterations) != 1) {
        count = -1;
    }
    if (count < 0 || std::uint64_t(count) > maxMacIterations) {
        ERR_clear_error();
        return Loaded::failure(p12.path + ": its MAC asks for " +
                               (count < 0 ? std::string("more than 2^63") : std::to_string(count)) +
                               " iterations, far more than any tool writes (at most " +
                               std::to_string(maxMacIterations) + " are tried)");
    }
    // An empty password is either of two encodings: take the one that fits.
    const std::string password = given.value_or(std::string());
    const char* pass = password.c_str();
    if (PKCS12_verify_mac(parsed.get(), pass, int(password.size())) != 1) {
        if (!password.empty() || PKCS12_verify_mac(parsed.get(), nullptr, 0) != 1) {
            ERR_clear_error();
            return Loaded::failure(p12.path + (given ? ": the password is not this PKCS#12 file's"
                                                     : ": is protected by a password: give "
                                                       "--password-file FILE or --password-env NAME"));
        }
        pass = nullptr;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(parsed.get(), pass, &key, &cert, &ca) != 1) {
        return Loaded::failure(p12.path + ": cannot be read: " + openSslReason());
    }
    auto keys = std::make_shared<Keys>();
    keys->key.reset(key);
    keys->leaf.reset(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) {
        keys->chain.emplace_back(sk_X509_value(ca, i));
    }
    sk_X509_free(ca);
    if (!keys->key || !keys->leaf) {
        return Loaded::failure(p12.path + ": holds no private key with its certificate");
    }
    Identity identity;
    if (const auto why = finish(*keys, p12.path, p12.path, p12.path, identity.leaf)) {
        return Loaded::failure(*why);
    }
    identity.keys = std::move(keys);
    return identity;
}

namespace {

int nidOf(std::uint8_t hashType) {
    switch (hashType) {
    case cd::hashSha1: return NID_sha1;
    case cd::hashSha384: return NID_sha384;
    default: return NID_sha256;
    }
}

// SEQUENCE { hash algorithm, OCTET STRING hash }: one value of Apple's
// second cdhashes attribute.
std::string hashEntry(std::uint8_t hashType, const std::string& hash) {
    unsigned char* oidBytes = nullptr;
    const int oidSize = i2d_ASN1_OBJECT(OBJ_nid2obj(nidOf(hashType)), &oidBytes);
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(hash.data()), int(hash.size()));
    unsigned char* hashBytes = nullptr;
    const int hashSize = i2d_ASN1_OCTET_STRING(s, &hashBytes);
    ASN1_OCTET_STRING_free(s);
    const int content = oidSize + hashSize;
    std::string out(std::size_t(ASN1_object_size(1, content, V_ASN1_SEQUENCE)), '\0');
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    ASN1_put_object(&p, 1, content, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    std::copy_n(oidBytes, oidSize, p);
    std::copy_n(hashBytes, hashSize, p + oidSize);
    OPENSSL_free(oidBytes);
    OPENSSL_free(hashBytes);
    return out;
}

} // namespace

Outcome<std::string> Identity::sign(const std::vector<SignedDirectory>& directories,
                                    std::chrono::system_clock::time_point when,
                                    const Timestamper& timestamper) const {
    using O = Outcome<std::string>;
    if (!keys || directories.empty()) {
        return O::failure("no identity or no code directory to sign");
    }
    const auto failed = [](const char* what) {
        return O::failure(std::string("cannot make the CMS signature (") + what + "): " + openSslReason());
    };
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    Owned<CMS_ContentInfo> message(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_SignerInfo* si = message ? CMS_add1_signer(message.get(), keys->leaf.get(), keys->key.get(),
                                                   EVP_sha256(), flags)
                                 : nullptr;
    if (!si) return failed("signer");
    for (const Owned<X509>& cert : keys->chain) {
        if (CMS_add1_cert(message.get(), cert.get()) != 1) return failed("certificate");
    }
    Owned<ASN1_TIME> time(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(when)));
    if (!time || CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, time->type, time.get(), -1) != 1) {
        return failed("signing time");
    }
    const std::string plist = cdhashPlist(directories);
    const auto listOid = openssl::oid(cms::cdhashListOid);
    if (CMS_signed_add1_attr_by_OBJ(si, listOid.get(), V_ASN1_OCTET_STRING, plist.data(),
                                    int(plist.size())) != 1) {
        return failed("cdhash list");
    }
    const auto hashesOid = openssl::oid(cms::cdhashesOid);
    Owned<X509_ATTRIBUTE> hashes(X509_ATTRIBUTE_create_by_OBJ(nullptr, hashesOid.get(), 0, nullptr, -1));
    for (const SignedDirectory& d : directories) {
        unsigned char full[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(d.bytes.data(), d.bytes.size(), full, &length, EVP_get_digestbynid(nidOf(d.hashType)), nullptr);
        const std::string entry = hashEntry(d.hashType, std::string(reinterpret_cast<char*>(full), length));
        if (!hashes || X509_ATTRIBUTE_set1_data(hashes.get(), V_ASN1_SEQUENCE, entry.data(), int(entry.size())) != 1) {
            return failed("cdhashes");
        }
    }
    if (CMS_signed_add1_attr(si, hashes.get()) != 1) return failed("cdhashes");

    const auto content = openssl::Owned<BIO>(
        BIO_new_mem_buf(directories.front().bytes.data(), int(directories.front().bytes.size())));
    if (CMS_final(message.get(), content.get(), nullptr, CMS_DETACHED | CMS_BINARY) != 1) {
        return failed("signature");
    }
    // The algorithm is not signed: it may say what codesign says of an
    // RSA signature, where OpenSSL names the key's kind alone.
    if (EVP_PKEY_get_base_id(keys->key.get()) == EVP_PKEY_RSA) {
        X509_ALGOR* algorithm = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &algorithm);
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr);
    }
    if (timestamper) {
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        const Outcome<std::string> token = timestamper(std::string_view(
            reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), std::size_t(ASN1_STRING_length(value))));
        if (!token) {
            return O::failure(token.problem());
        }
        const auto* p = reinterpret_cast<const unsigned char*>(token->data());
        Owned<CMS_ContentInfo> parsed(d2i_CMS_ContentInfo(nullptr, &p, long(token->size())));
        if (!parsed || p != reinterpret_cast<const unsigned char*>(token->data() + token->size())) {
            ERR_clear_error();
            return O::failure("the timestamp service's answer holds no timestamp token");
        }
        const auto tokenOid = openssl::oid(cms::timestampTokenOid);
        if (CMS_unsigned_add1_attr_by_OBJ(si, tokenOid.get(), V_ASN1_SEQUENCE, token->data(),
                                          int(token->size())) != 1) {
            return failed("timestamp");
        }
    }
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(message.get(), &der);
    if (size <= 0) return failed("encoding");
    std::string out(reinterpret_cast<char*>(der), std::size_t(size));
    OPENSSL_free(der);
    return out;
}

} // namespace signing
