/* Stand-in (see Security.h): the keys of SecCertificateCopyValues. */
#ifndef __SECURITY_STANDIN_SECCERTIFICATEOIDS__
#define __SECURITY_STANDIN_SECCERTIFICATEOIDS__

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const CFStringRef kSecOIDX509V1SubjectName;

#ifdef __cplusplus
}
#endif

#endif
