// What both platforms' CMS readers share: the attribute whose value is a
// property list, read with the tools' own property-list reader.
#include "codesign/Cms.h"

#include "Plist.h"

namespace signing::cms {

std::vector<std::string> cdhashListOf(std::string_view plist) {
    std::vector<std::string> out;
    const auto parsed = Plist::parse(plist);
    const Plist::Value* list = parsed ? parsed->find("cdhashes") : nullptr;
    if (list && list->kind == Plist::Kind::Array) {
        for (const Plist::Value& item : list->items) {
            if (item.kind == Plist::Kind::Data) {
                out.push_back(item.bytes);
            }
        }
    }
    return out;
}

} // namespace signing::cms
