#include "CfgKeys.h"

namespace CfgKeys {

const CfgFile::Property* find(const CfgFile& cfg, const Key& key) {
    const CfgFile::Properties& properties = cfg.getProperties(key.section);
    const CfgFile::Properties::const_iterator it = properties.find(key.property);
    return it == properties.end() ? nullptr : &*it;
}

} // namespace CfgKeys
