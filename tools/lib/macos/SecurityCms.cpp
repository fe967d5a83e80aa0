// CMS through the Security framework's CMS decoder.  It shows neither the
// signed message digest nor the signer's digest algorithm: the signature
// is verified over the detached content instead, and the hashes of
// Apple's second attribute take their type from their length.
#include "codesign/Cms.h"

#include <Security/Security.h>

#include <vector>

#include "CFRef.h"
#include "MachOFormat.h"
#include "codesign/Digest.h"

namespace signing::cms {

namespace {

namespace cd = macho::codeDirectory;

// The subject's name attributes, as SecCertificateCopyValues labels them.
const char commonNameOid[] = "2.5.4.3";
const char organizationalUnitOid[] = "2.5.4.11";

template <class T>
T as(CFTypeRef ref, CFTypeID type) {
    return ref && CFGetTypeID(ref) == type ? static_cast<T>(ref) : nullptr;
}

std::string bytesOf(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       std::size_t(CFDataGetLength(data)));
}

// The subject's attribute labelled `oid` in the subject section of
// SecCertificateCopyValues.
std::string nameEntry(CFDictionaryRef values, const std::string& oid) {
    const auto section = as<CFDictionaryRef>(
        CFDictionaryGetValue(values, kSecOIDX509V1SubjectName), CFDictionaryGetTypeID());
    const auto entries = section ? as<CFArrayRef>(CFDictionaryGetValue(section, kSecPropertyKeyValue),
                                                  CFArrayGetTypeID())
                                 : nullptr;
    for (CFIndex i = 0, n = entries ? CFArrayGetCount(entries) : 0; i < n; ++i) {
        const auto entry = as<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i),
                                               CFDictionaryGetTypeID());
        const auto label = entry ? as<CFStringRef>(CFDictionaryGetValue(entry, kSecPropertyKeyLabel),
                                                   CFStringGetTypeID())
                                 : nullptr;
        const auto value = entry ? as<CFStringRef>(CFDictionaryGetValue(entry, kSecPropertyKeyValue),
                                                   CFStringGetTypeID())
                                 : nullptr;
        if (label && value && cf::utf8(label) == oid) {
            return cf::utf8(value);
        }
    }
    return "";
}

Certificate certificateOf(SecCertificateRef cert) {
    const cf::Ref application(cf::makeString(developerIdApplicationOid));
    const cf::Ref intermediate(cf::makeString(developerIdIntermediateOid));
    const cf::Ref keys(CFArrayCreateMutable(kCFAllocatorDefault, 3, &kCFTypeArrayCallBacks));
    const auto keyList = static_cast<CFMutableArrayRef>(const_cast<void*>(keys.get()));
    CFArrayAppendValue(keyList, kSecOIDX509V1SubjectName);
    CFArrayAppendValue(keyList, application.get());
    CFArrayAppendValue(keyList, intermediate.get());
    const cf::Ref values(SecCertificateCopyValues(cert, keyList, nullptr));
    Certificate c;
    const auto dict = as<CFDictionaryRef>(values.get(), CFDictionaryGetTypeID());
    if (dict) {
        c.commonName = nameEntry(dict, commonNameOid);
        c.organizationalUnit = nameEntry(dict, organizationalUnitOid);
        c.developerIdApplication = CFDictionaryGetValue(dict, application.get()) != nullptr;
        c.developerIdIntermediate = CFDictionaryGetValue(dict, intermediate.get()) != nullptr;
    }
    return c;
}

// A whole hash's type by its length: the types a code directory hashes
// with have lengths of their own but for the cut SHA-256, which the
// attribute never holds.
std::uint8_t hashTypeOfLength(std::size_t length) {
    for (const std::uint8_t type : {cd::hashSha1, cd::hashSha256, cd::hashSha384}) {
        if (digest::size(type) == length) {
            return type;
        }
    }
    return 0;
}

std::optional<std::vector<std::pair<std::uint8_t, std::string>>> cdhashes(CMSDecoderRef decoder) {
    CFDictionaryRef raw = nullptr;
    if (CMSDecoderCopySignerAppleCodesigningHashAgilityV2(decoder, 0, &raw) != errSecSuccess ||
        !raw) {
        return std::nullopt;
    }
    const cf::Ref owned(raw);
    std::vector<std::pair<std::uint8_t, std::string>> out;
    const auto dict = as<CFDictionaryRef>(raw, CFDictionaryGetTypeID());
    const CFIndex n = dict ? CFDictionaryGetCount(dict) : 0;
    std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    }
    for (const void* value : values) {
        if (const auto hash = as<CFDataRef>(value, CFDataGetTypeID())) {
            out.emplace_back(hashTypeOfLength(std::size_t(CFDataGetLength(hash))), bytesOf(hash));
        }
    }
    return out;
}

} // namespace

bool available() { return true; }

Outcome<Message> read(std::string_view der, std::string_view signedContent) {
    using Out = Outcome<Message>;
    CMSDecoderRef raw = nullptr;
    if (CMSDecoderCreate(&raw) != errSecSuccess || !raw) {
        return Out::failure("the CMS signature cannot be read: the CMS decoder did not start");
    }
    const cf::Ref decoder(raw);
    const cf::Ref content(signedContent.empty()
                              ? nullptr
                              : CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(signedContent.data()),
                                             CFIndex(signedContent.size())));
    if (content.get()) {
        CMSDecoderSetDetachedContent(raw, static_cast<CFDataRef>(content.get()));
    }
    if (CMSDecoderUpdateMessage(raw, der.data(), der.size()) != errSecSuccess ||
        CMSDecoderFinalizeMessage(raw) != errSecSuccess) {
        return Out::failure("the CMS signature is not DER-encoded CMS");
    }
    std::size_t signers = 0;
    if (CMSDecoderGetNumSigners(raw, &signers) != errSecSuccess || signers < 1) {
        return Out::failure("the CMS signature has no signer");
    }
    CFArrayRef rawCerts = nullptr;
    CMSDecoderCopyAllCerts(raw, &rawCerts);
    const cf::Ref certs(rawCerts);
    const CFIndex count = rawCerts ? CFArrayGetCount(rawCerts) : 0;
    if (std::size_t(count) > maxCertificates) {
        return Out::failure("the CMS signature carries " + std::to_string(count) +
                            " certificates, more than a signing chain's " +
                            std::to_string(maxCertificates));
    }
    SecCertificateRef rawSigner = nullptr;
    CMSDecoderCopySignerCert(raw, 0, &rawSigner);
    const cf::Ref signer(rawSigner);
    Message m;
    for (CFIndex i = 0; i < count; ++i) {
        const auto cert = static_cast<SecCertificateRef>(
            const_cast<void*>(CFArrayGetValueAtIndex(rawCerts, i)));
        if (!m.leaf && rawSigner && CFEqual(cert, rawSigner)) {
            m.leaf = m.certificates.size();
        }
        m.certificates.push_back(certificateOf(cert));
    }
    // Whether the signature holds over the content: a certificate that no
    // trust policy accepts (kCMSSignerInvalidCert) still has its signature
    // verified; trust is not what this reports.
    m.signsContent = false;
    if (content.get()) {
        const cf::Ref policy(SecPolicyCreateBasicX509());
        CMSSignerStatus status = kCMSSignerUnsigned;
        if (CMSDecoderCopySignerStatus(raw, 0, policy.get(), true, &status, nullptr, nullptr) ==
            errSecSuccess) {
            m.signsContent = status == kCMSSignerValid || status == kCMSSignerInvalidCert;
        }
    }
    CFAbsoluteTime when = 0;
    m.signingTime = CMSDecoderCopySignerSigningTime(raw, 0, &when) == errSecSuccess;
    m.timestamp = CMSDecoderCopySignerTimestamp(raw, 0, &when) == errSecSuccess;
    CFDataRef list = nullptr;
    if (CMSDecoderCopySignerAppleCodesigningHashAgility(raw, 0, &list) == errSecSuccess && list) {
        const cf::Ref owned(list);
        if (const auto data = as<CFDataRef>(list, CFDataGetTypeID())) {
            m.cdhashList = cdhashListOf(bytesOf(data));
        }
    }
    m.cdhashes = cdhashes(raw);
    return m;
}

} // namespace signing::cms
