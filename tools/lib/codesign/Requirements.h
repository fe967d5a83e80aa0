// The two binary forms signing needs that are not hashes: the designated
// requirement and the DER entitlements.
//
// `designatedRequirement` compiles the one requirement codesign derives for
// code signed with a Developer ID Application identity:
//   identifier "<id>" and anchor apple generic
//     and certificate 1[field.1.2.840.113635.100.6.2.6] exists
//     and certificate leaf[field.1.2.840.113635.100.6.1.13] exists
//     and certificate leaf[subject.OU] = "<team>"
// into a requirement set holding it as the designated requirement.
// `leafRequirement` compiles
//   identifier "<id>" and certificate leaf = H"<SHA-1 of the leaf>"
// for code signed by any other certificate.  An ad-hoc signature has the
// empty set (`emptyRequirements`).
//
// `derEntitlements` encodes an entitlements property list as Apple's DER
// form: [APPLICATION 16] { INTEGER 1, dictionary }, a dictionary being
// [CONTEXT 16] holding SEQUENCE { UTF8String key, value } sorted by key,
// values as BOOLEAN, INTEGER, UTF8String, SEQUENCE (array) or dictionary.
// It never raises: a value of another kind (data, date, real) or bytes
// that are not a property list give no bytes and one line.
#ifndef SIGNING_REQUIREMENTS_H
#define SIGNING_REQUIREMENTS_H

#include <string>
#include <string_view>

#include "Outcome.h"

namespace signing {

std::string emptyRequirements();
std::string designatedRequirement(const std::string& identifier, const std::string& teamId);
std::string leafRequirement(const std::string& identifier, std::string_view leafSha1);

Outcome<std::string> derEntitlements(std::string_view plist);

// The designated requirement as text, the form a resource seal names
// nested code by.  `adHocRequirementText` is the one implied by ad-hoc
// code's cdhash,
//   cdhash H"<the 20 bytes in lower-case hex>"
// and `designatedRequirementText` reads the designated requirement of a
// compiled requirement set (as bound in a signature) back to text: the
// forms above, a chain of "and" written flat, a match of existence as
// "/* exists */", an OID dotted, a hash as H"<hex>", a value bare when it
// is a word (a letter, then letters and digits) and quoted otherwise.  A
// set without one gives ""; one that is not a set, or holds what these
// forms do not, gives one line.
std::string adHocRequirementText(const std::string& cdhash);
Outcome<std::string> designatedRequirementText(std::string_view set);

} // namespace signing

#endif
