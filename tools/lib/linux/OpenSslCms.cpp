// CMS through OpenSSL's CMS and X.509 interfaces.
#include "codesign/Cms.h"

#include "MachOFormat.h"
#include "OpenSslObjects.h"

namespace signing::cms {

namespace {

namespace cd = macho::codeDirectory;

using openssl::Owned;
using openssl::hasExtension;
using openssl::nameEntry;
using openssl::oid;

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
