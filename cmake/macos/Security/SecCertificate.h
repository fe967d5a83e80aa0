/* Stand-in (see Security.h): a certificate's fields as property
 * dictionaries. */
#ifndef __SECURITY_STANDIN_SECCERTIFICATE__
#define __SECURITY_STANDIN_SECCERTIFICATE__

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const CFStringRef kSecPropertyKeyLabel;
extern const CFStringRef kSecPropertyKeyValue;

CFDictionaryRef SecCertificateCopyValues(SecCertificateRef certificate, CFArrayRef keys,
                                         CFErrorRef* error);

#ifdef __cplusplus
}
#endif

#endif
