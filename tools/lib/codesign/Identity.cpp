// What both platforms share of identities: the requirement an identity's
// code binds and the property list of Apple's cdhashes attribute.
#include "codesign/Identity.h"

#include "MachOFormat.h"
#include "Plist.h"
#include "codesign/Digest.h"
#include "codesign/Requirements.h"

namespace signing {

std::string Identity::designatedRequirement(const std::string& identifier) const {
    if (leaf.developerId && leaf.teamId) {
        return signing::designatedRequirement(identifier, *leaf.teamId);
    }
    return leafRequirement(identifier, leaf.leafSha1);
}

std::string cdhashPlist(const std::vector<SignedDirectory>& directories) {
    std::vector<Plist::Value> hashes;
    for (const SignedDirectory& d : directories) {
        hashes.push_back(Plist::Value::data(
            digest::of(d.hashType, d.bytes).substr(0, macho::codeDirectory::cdhashSize)));
    }
    return Plist::writeXml(Plist::Value::dict({{"cdhashes", Plist::Value::array(std::move(hashes))}}));
}

} // namespace signing
