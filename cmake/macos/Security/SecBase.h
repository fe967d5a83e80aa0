/* Stand-in (see Security.h): the framework's opaque types and result. */
#ifndef __SECURITY_STANDIN_SECBASE__
#define __SECURITY_STANDIN_SECBASE__

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __SecCertificate* SecCertificateRef;
typedef struct __SecPolicy* SecPolicyRef;
typedef struct __SecTrust* SecTrustRef;

enum { errSecSuccess = 0 };

#ifdef __cplusplus
}
#endif

#endif
