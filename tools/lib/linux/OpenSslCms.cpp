// CMS through OpenSSL's CMS and X.509 interfaces.
#include "codesign/Cms.h"

#include <memory>

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "MachOFormat.h"

namespace signing::cms {

namespace {

namespace cd = macho::codeDirectory;

// Apple's object identifiers of the signer's attributes.
const char cdhashListOid[] = "1.2.840.113635.100.9.1";
const char cdhashesOid[] = "1.2.840.113635.100.9.2";
const char timestampTokenOid[] = "1.2.840.113549.1.9.16.2.14";

struct Free {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

Owned<ASN1_OBJECT> oid(const char* text) { return Owned<ASN1_OBJECT>(OBJ_txt2obj(text, 1)); }

std::string nameEntry(X509_NAME* name, int nid) {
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

bool hasExtension(X509* cert, const char* text) {
    const auto object = oid(text);
    return X509_get_ext_by_OBJ(cert, object.get(), -1) >= 0;
}

std::uint8_t hashTypeOf(int nid) {
    switch (nid) {
    case NID_sha1: return cd::hashSha1;
    case NID_sha256: return cd::hashSha256;
    case NID_sha384: return cd::hashSha384;
    default: return 0;
    }
}

std::string bytesOf(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       std::size_t(ASN1_STRING_length(s)));
}

// Attribute 100.9.1: an octet string holding a property list
// {"cdhashes": [data...]}.
std::optional<std::vector<std::string>> cdhashList(CMS_SignerInfo* si) {
    const auto object = oid(cdhashListOid);
    auto* value = static_cast<ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, object.get(), -3, V_ASN1_OCTET_STRING));
    if (!value) {
        return std::nullopt;
    }
    return cdhashListOf(bytesOf(value));
}

// Attribute 100.9.2: values SEQUENCE { hash algorithm OID, OCTET STRING }.
std::optional<std::vector<std::pair<std::uint8_t, std::string>>> cdhashes(CMS_SignerInfo* si) {
    const auto object = oid(cdhashesOid);
    const int at = CMS_signed_get_attr_by_OBJ(si, object.get(), -1);
    if (at < 0) {
        return std::nullopt;
    }
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, at);
    std::vector<std::pair<std::uint8_t, std::string>> out;
    for (int i = 0; i < X509_ATTRIBUTE_count(attribute); ++i) {
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, i);
        if (!value || value->type != V_ASN1_SEQUENCE) {
            continue;
        }
        const unsigned char* p = value->value.sequence->data;
        const unsigned char* end = p + value->value.sequence->length;
        long length = 0;
        int tag = 0, cls = 0;
        if (ASN1_get_object(&p, &length, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE) {
            continue;
        }
        ASN1_OBJECT* algorithm = d2i_ASN1_OBJECT(nullptr, &p, end - p);
        if (!algorithm) {
            continue;
        }
        const int nid = OBJ_obj2nid(algorithm);
        ASN1_OBJECT_free(algorithm);
        ASN1_OCTET_STRING* hash = d2i_ASN1_OCTET_STRING(nullptr, &p, end - p);
        if (!hash) {
            continue;
        }
        out.emplace_back(hashTypeOf(nid), bytesOf(hash));
        ASN1_OCTET_STRING_free(hash);
    }
    return out;
}

} // namespace

bool available() { return true; }

Outcome<Message> read(std::string_view der, std::string_view) {
    using Out = Outcome<Message>;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
    if (!cms) {
        return Out::failure("the CMS signature is not DER-encoded CMS");
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1) {
        return Out::failure("the CMS signature has no signer");
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    Owned<STACK_OF(X509)> certs(CMS_get1_certs(cms.get()));
    const int count = certs ? sk_X509_num(certs.get()) : 0;
    if (std::size_t(count) > maxCertificates) {
        return Out::failure("the CMS signature carries " + std::to_string(count) +
                            " certificates, more than a signing chain's " +
                            std::to_string(maxCertificates));
    }
    Message m;
    for (int i = 0; i < count; ++i) {
        X509* cert = sk_X509_value(certs.get(), i);
        Certificate c;
        c.commonName = nameEntry(X509_get_subject_name(cert), NID_commonName);
        c.organizationalUnit = nameEntry(X509_get_subject_name(cert), NID_organizationalUnitName);
        c.developerIdApplication = hasExtension(cert, developerIdApplicationOid);
        c.developerIdIntermediate = hasExtension(cert, developerIdIntermediateOid);
        if (!m.leaf && CMS_SignerInfo_cert_cmp(si, cert) == 0) {
            m.leaf = m.certificates.size();
        }
        m.certificates.push_back(c);
    }
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
    if (digestAlgorithm) {
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, digestAlgorithm);
        m.digestType = hashTypeOf(OBJ_obj2nid(object));
    }
    auto* digest = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (digest) {
        m.messageDigest = bytesOf(digest);
    }
    m.signingTime = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1) >= 0;
    m.cdhashList = cdhashList(si);
    m.cdhashes = cdhashes(si);
    const auto token = oid(timestampTokenOid);
    m.timestamp = CMS_unsigned_get_attr_by_OBJ(si, token.get(), -1) >= 0;
    return m;
}

} // namespace signing::cms
