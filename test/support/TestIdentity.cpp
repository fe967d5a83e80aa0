#include "TestIdentity.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "TestSupport.h"

namespace testsupport {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test identity: ") + what);
}

Key newKey(bool ec) {
    Key key(ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
    check(key != nullptr, "key");
    return key;
}

X509_NAME* name(const std::string& cn, const std::string& ou) {
    X509_NAME* n = X509_NAME_new();
    const auto add = [&](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(n, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()), int(value.size()), -1, 0);
    };
    add("CN", cn);
    if (!ou.empty()) add("OU", ou);
    add("O", "Vantrel Tests");
    add("C", "US");
    return n;
}

void extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(e && X509_add_ext(cert, e, -1) == 1, value);
    X509_EXTENSION_free(e);
}

// Apple's marker extensions: an object identifier with a DER NULL value.
void marker(X509* cert, const char* oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
    X509_EXTENSION* e = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, value);
    check(e && X509_add_ext(cert, e, -1) == 1, oid);
    X509_EXTENSION_free(e);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(object);
}

struct Made {
    Cert cert;
    Key key;
};

// `issuer` null: self-signed.
Made certificate(const std::string& cn, const std::string& ou, const Made* issuer, bool ca, bool ec,
                 long serial, int fromDays, int toDays) {
    Made m{Cert(X509_new()), newKey(ec)};
    X509* x = m.cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* subject = name(cn, ou);
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : subject);
    X509_NAME_free(subject);
    X509_gmtime_adj(X509_getm_notBefore(x), long(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), long(toDays) * 86400);
    X509_set_pubkey(x, m.key.get());
    X509* signer = issuer ? issuer->cert.get() : x;
    extension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    extension(x, signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    extension(x, signer, NID_subject_key_identifier, "hash");
    check(X509_sign(x, issuer ? issuer->key.get() : m.key.get(), EVP_sha256()) > 0, "sign");
    return m;
}

std::string pem(X509* cert) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(n));
}

// PKCS#8, encrypted with AES-256 under `password` when one is given.
std::string pem(EVP_PKEY* key, const char* password = nullptr) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PKCS8PrivateKey(bio.get(), key, password ? EVP_aes_256_cbc() : nullptr, nullptr, 0, nullptr,
                                  const_cast<char*>(password));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(n));
}

} // namespace

TestIdentity makeIdentity(const std::string& dir, const LeafOptions& leafOptions) {
    makeDirs(dir);
    const Made root = certificate("Vantrel Test Root CA", "", nullptr, true, true, 1, -30, 3650);
    Made intermediate =
        certificate("Vantrel Test Developer ID CA", "", &root, true, true, 2, -30, 3650);
    marker(intermediate.cert.get(), "1.2.840.113635.100.6.2.6");
    check(X509_sign(intermediate.cert.get(), root.key.get(), EVP_sha256()) > 0, "re-sign");

    Made leaf = certificate("Developer ID Application: Vantrel Tests (" + leafOptions.teamId + ")", leafOptions.teamId,
                            &intermediate, false, leafOptions.ec, 3, leafOptions.validFromDays, leafOptions.validToDays);
    X509* x = leaf.cert.get();
    if (leafOptions.codeSigning) {
        extension(x, intermediate.cert.get(), NID_ext_key_usage, "critical,codeSigning");
    } else {
        extension(x, intermediate.cert.get(), NID_ext_key_usage, "emailProtection");
    }
    if (leafOptions.developerId) marker(x, "1.2.840.113635.100.6.1.13");
    check(X509_sign(x, intermediate.key.get(), EVP_sha256()) > 0, "leaf");

    TestIdentity out{dir + "/root.pem", dir + "/chain.pem", dir + "/leaf.pem", dir + "/leaf.key",
                     dir + "/identity.p12", dir + "/legacy.p12", dir + "/other.key", dir + "/encrypted.key",
                     dir + "/slow.p12", "", ""};
    writeFile(out.root, pem(root.cert.get()));
    writeFile(out.chain, pem(intermediate.cert.get()) + pem(root.cert.get()));
    writeFile(out.cert, pem(x));
    writeFile(out.key, pem(leaf.key.get()));
    writeFile(out.otherKey, pem(newKey(leafOptions.ec).get()));
    writeFile(out.encryptedKey, pem(leaf.key.get(), keyPassword));

    STACK_OF(X509)* ca = sk_X509_new_null();
    sk_X509_push(ca, intermediate.cert.get());
    sk_X509_push(ca, root.cert.get());
    // One key signs them all: the certificates differ by their serials.
    std::vector<Cert> fillers;
    std::string fillerPem;
    for (int i = 0; i < leafOptions.fillers; ++i) {
        fillers.emplace_back(X509_new());
        X509* f = fillers.back().get();
        X509_set_version(f, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(f), 1000 + i);
        X509_set_subject_name(f, X509_get_subject_name(root.cert.get()));
        X509_set_issuer_name(f, X509_get_subject_name(root.cert.get()));
        X509_gmtime_adj(X509_getm_notBefore(f), -86400);
        X509_gmtime_adj(X509_getm_notAfter(f), 86400);
        X509_set_pubkey(f, root.key.get());
        check(X509_sign(f, root.key.get(), EVP_sha256()) > 0, "filler");
        fillerPem += pem(f);
    }
    STACK_OF(X509)* longCa = sk_X509_dup(ca);
    for (const Cert& f : fillers) {
        sk_X509_push(longCa, f.get());
    }
    // RC2 lives in OpenSSL 3's legacy provider.
    static const struct Legacy {
        OSSL_PROVIDER* provider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        ~Legacy() {
            if (provider) OSSL_PROVIDER_unload(provider);
        }
    } legacy;
    check(legacy.provider != nullptr, "the legacy provider");
    if (leafOptions.fillers > 0) {
        out.longChain = dir + "/long.pem";
        out.longP12 = dir + "/long.p12";
        writeFile(out.longChain, pem(intermediate.cert.get()) + pem(root.cert.get()) + fillerPem);
    }
    const struct {
        const std::string& path;
        int keyNid, certNid;
        STACK_OF(X509)* ca;
        bool slowMac;
    } files[] = {{out.p12, 0, 0, ca, false},
                 {out.legacyP12, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, ca,
                  false},
                 {out.slowMacP12, 0, 0, ca, true},
                 {out.longP12, 0, 0, longCa, false}};
    for (const auto& f : files) {
        if (f.path.empty()) continue;
        // 2 iterations, so that the count is written and can be raised:
        // a MAC of 2^31 - 1 iterations would take the test minutes.
        PKCS12* p12 = PKCS12_create(leafOptions.p12Password.c_str(), "test identity", leaf.key.get(), x, f.ca,
                                    f.keyNid, f.certNid, 0, f.slowMac ? 2 : 0, 0);
        check(p12 != nullptr, "PKCS#12");
        if (f.slowMac) {
            const ASN1_INTEGER* iterations = nullptr;
            PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
            check(iterations && ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iterations), 2147483647) == 1,
                  "MAC iterations");
        }
        unsigned char* der = nullptr;
        const int n = i2d_PKCS12(p12, &der);
        PKCS12_free(p12);
        writeFile(f.path, std::string(reinterpret_cast<char*>(der), std::size_t(n)));
        OPENSSL_free(der);
    }
    sk_X509_free(longCa);
    sk_X509_free(ca);
    return out;
}

} // namespace testsupport
