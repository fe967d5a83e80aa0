/* Stand-in for the CoreFoundation framework's umbrella header in the SDK
 * stand-in of the cross build: only what this project calls, declared as
 * Apple's headers declare it, so that the same sources build against the
 * real SDK on a Mac.  One header per part of the framework, as there. */
#ifndef __COREFOUNDATION_COREFOUNDATION__
#define __COREFOUNDATION_COREFOUNDATION__

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFUserNotification.h>

#endif
