// What the OpenSSL parts of the tools' library share: owners of OpenSSL's
// objects, object identifiers from their text, and the leaf facts read
// from a certificate's subject and extensions.
#ifndef OPENSSLOBJECTS_H
#define OPENSSLOBJECTS_H

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace openssl {

struct Free {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
    void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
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
