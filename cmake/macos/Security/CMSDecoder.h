/* Stand-in (see Security.h): decoding a signed CMS message and reading its
 * signers. */
#ifndef __SECURITY_STANDIN_CMSDECODER__
#define __SECURITY_STANDIN_CMSDECODER__

#include <stddef.h>
#include <stdint.h>

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CMSDecoder* CMSDecoderRef;

typedef uint32_t CMSSignerStatus;
enum {
    kCMSSignerUnsigned = 0,
    kCMSSignerValid,
    kCMSSignerNeedsDetachedContent,
    kCMSSignerInvalidSignature,
    kCMSSignerInvalidCert,
    kCMSSignerInvalidIndex
};

OSStatus CMSDecoderCreate(CMSDecoderRef* cmsDecoderOut);
OSStatus CMSDecoderUpdateMessage(CMSDecoderRef cmsDecoder, const void* msgBytes,
                                 size_t msgBytesLen);
OSStatus CMSDecoderFinalizeMessage(CMSDecoderRef cmsDecoder);
OSStatus CMSDecoderSetDetachedContent(CMSDecoderRef cmsDecoder, CFDataRef detachedContent);
OSStatus CMSDecoderGetNumSigners(CMSDecoderRef cmsDecoder, size_t* numSignersOut);
OSStatus CMSDecoderCopySignerStatus(CMSDecoderRef cmsDecoder, size_t signerIndex,
                                    CFTypeRef policyOrArray, Boolean evaluateSecTrust,
                                    CMSSignerStatus* signerStatusOut, SecTrustRef* secTrustOut,
                                    OSStatus* certVerifyResultCodeOut);
OSStatus CMSDecoderCopySignerCert(CMSDecoderRef cmsDecoder, size_t signerIndex,
                                  SecCertificateRef* signerCertOut);
OSStatus CMSDecoderCopyAllCerts(CMSDecoderRef cmsDecoder, CFArrayRef* certsOut);
OSStatus CMSDecoderCopySignerSigningTime(CMSDecoderRef cmsDecoder, size_t signerIndex,
                                         CFAbsoluteTime* signingTime);
OSStatus CMSDecoderCopySignerTimestamp(CMSDecoderRef cmsDecoder, size_t signerIndex,
                                       CFAbsoluteTime* timestamp);
OSStatus CMSDecoderCopySignerAppleCodesigningHashAgility(CMSDecoderRef cmsDecoder,
                                                         size_t signerIndex,
                                                         CFDataRef* hashAgilityAttrValue);
OSStatus CMSDecoderCopySignerAppleCodesigningHashAgilityV2(CMSDecoderRef cmsDecoder,
                                                           size_t signerIndex,
                                                           CFDictionaryRef* hashAgilityV2AttrValues);

#ifdef __cplusplus
}
#endif

#endif
