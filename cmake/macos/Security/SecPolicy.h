/* Stand-in (see Security.h): the trust policy a signer status needs. */
#ifndef __SECURITY_STANDIN_SECPOLICY__
#define __SECURITY_STANDIN_SECPOLICY__

#include <Security/SecBase.h>

#ifdef __cplusplus
extern "C" {
#endif

SecPolicyRef SecPolicyCreateBasicX509(void);

#ifdef __cplusplus
}
#endif

#endif
