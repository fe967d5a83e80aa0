/* Stand-in for the Security framework's umbrella header in the SDK
 * stand-in of the cross build: only what this project calls (the CMS
 * decoder and reading certificates), declared as the framework documents
 * it, so that the same sources build against the real SDK on a Mac. */
#ifndef __SECURITY_STANDIN_SECURITY__
#define __SECURITY_STANDIN_SECURITY__

#include <Security/SecBase.h>
#include <Security/SecCertificate.h>
#include <Security/SecCertificateOIDs.h>
#include <Security/SecPolicy.h>
#include <Security/CMSDecoder.h>

#endif
