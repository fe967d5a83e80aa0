// What the OpenSSL parts of the tools' library share: owners of OpenSSL's
// objects (CMS, certificates, keys, time-stamp messages, TLS contexts), object identifiers from their text, and the leaf facts read
// from a certificate's subject and extensions.
#ifndef OPENSSLOBJECTS_H
#define OPENSSLOBJECTS_H

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

namespace openssl {

struct Free {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    // A BIO with others chained to it (TLS over a socket) goes with them.
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    // ASN1_TIME and ASN1_INTEGER, among others, are this one type.
    void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
    void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
    void operator()(TS_REQ* p) const { TS_REQ_free(p); }
    void operator()(TS_RESP* p) const { TS_RESP_free(p); }
    void operator()(TS_MSG_IMPRINT* p) const { TS_MSG_IMPRINT_free(p); }
    void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(char* p) const { OPENSSL_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

inline Owned<ASN1_OBJECT> oid(const char* text) { return Owned<ASN1_OBJECT>(OBJ_txt2obj(text, 1)); }

// The first entry of `nid` in `name`, as UTF-8; empty when there is none.
inline std::string nameEntry(const X509_NAME* name, int nid) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) {
        return "";
    }
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(utf8), std::size_t(n)) : "";
    OPENSSL_free(utf8);
    return out;
}

inline bool hasExtension(const X509* cert, const char* text) {
    const auto object = oid(text);
    return X509_get_ext_by_OBJ(cert, object.get(), -1) >= 0;
}

} // namespace openssl

#endif
