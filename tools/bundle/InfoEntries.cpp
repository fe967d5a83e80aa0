#include "InfoEntries.h"

#include <algorithm>
#include <set>

#include "Fault.h"
#include "FileUtils.h"
#include "PlistText.h"
#include "tstrings.h"

namespace {

const char* const associationOption = "--file-association";
const char* const associationKeys = "keys: ext, mime, type, description, role, icon";

// A type that conforms to these is a document the Finder opens.
const char* const documentConformsTo[] = {"public.data", "public.content"};

// Apple's LSApplicationCategoryType values.
const char* const categories[] = {
    "business",          "developer-tools",   "education",        "entertainment",
    "finance",           "games",             "graphics-design",  "healthcare-fitness",
    "lifestyle",         "medical",           "music",            "news",
    "photography",       "productivity",      "reference",        "social-networking",
    "sports",            "travel",            "utilities",        "video",
    "weather",           "action-games",      "adventure-games",  "arcade-games",
    "board-games",       "card-games",        "casino-games",     "dice-games",
    "educational-games", "family-games",      "kids-games",       "music-games",
    "puzzle-games",      "racing-games",      "role-playing-games", "simulation-games",
    "sports-games",      "strategy-games",    "trivia-games",     "word-games",
};
const char* const categoryPrefix = "public.app-category.";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The items of a comma-separated list, `\,` and `\\` read as escapes.
tstring_array listItems(const std::string& value) {
    tstring_array items(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size() && (value[i + 1] == ',' || value[i + 1] == '\\')) {
            items.back() += value[++i];
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

// Reverse-DNS of letters, digits, hyphens and periods, as macOS's type
// identifiers are.
bool isTypeIdentifier(const std::string& type) {
    tstring_array parts;
    tstrings::split(parts, type, ".", tstrings::KeepEmpty);
    return parts.size() >= 2 &&
           std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
               return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
                   return isAsciiLetter(c) || isDigit(c) || c == '-';
               });
           });
}

// A MIME type/subtype of the characters RFC 6838 allows.
bool isMimeType(const std::string& mime) {
    const std::string::size_type slash = mime.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size()) {
        return false;
    }
    return std::all_of(mime.begin(), mime.end(), [](char c) {
               return isAsciiLetter(c) || isDigit(c) ||
                      std::string("!#$&-^_.+/").find(c) != std::string::npos;
           }) &&
           mime.find('/', slash + 1) == std::string::npos;
}

// The domains of the types macOS declares itself.
bool isSystemType(const std::string& type) {
    return tstrings::startsWith(type, "public.") || tstrings::startsWith(type, "com.apple.");
}

Outcome<void> setOnce(std::optional<std::string>& field, const std::string& key,
                      const std::string& value) {
    if (field) {
        return fault(tstrings::any() << associationOption << " gives " << key << " twice");
    }
    field = value;
    return {};
}

// The exported type of the application's own documents: the bundle's
// identifier and the first extension, with what a type identifier cannot
// hold made a hyphen.
std::string ownType(const FileAssociation& association, const std::string& identifier) {
    std::string ext = tstrings::toLower(association.extensions.front());
    std::replace_if(ext.begin(), ext.end(),
                    [](char c) { return !isAsciiLetter(c) && !isDigit(c) && c != '-'; }, '-');
    return identifier + "." + ext;
}

Plist::Value strings(const tstring_array& values) {
    Plist::Value array = Plist::Value::array();
    for (const std::string& value : values) {
        array.items.push_back(Plist::Value::string(value));
    }
    return array;
}

Plist::Value declaration(const FileAssociation& association, const std::string& type) {
    Plist::Value tags = Plist::Value::dict();
    if (!association.extensions.empty()) {
        tags.set("public.filename-extension", strings(association.extensions));
    }
    if (!association.mimeTypes.empty()) {
        tags.set("public.mime-type", strings(association.mimeTypes));
    }
    Plist::Value declared = Plist::Value::dict();
    declared.set("UTTypeIdentifier", Plist::Value::string(type));
    declared.set("UTTypeDescription", Plist::Value::string(association.description));
    declared.set("UTTypeConformsTo",
                 strings(tstring_array(std::begin(documentConformsTo),
                                       std::end(documentConformsTo))));
    declared.set("UTTypeTagSpecification", tags);
    if (association.icon) {
        declared.set("UTTypeIconFile",
                     Plist::Value::string(FileUtils::basename(*association.icon)));
    }
    return declared;
}

} // namespace

namespace InfoEntries {

Outcome<FileAssociation> fileAssociation(const std::string& value) {
    FileAssociation association;
    std::optional<std::string> description, role, icon;
    for (const std::string& item : listItems(value)) {
        const std::string::size_type equals = item.find('=');
        if (equals == std::string::npos) {
            return fault(tstrings::any() << associationOption << " item \"" << item
                                         << "\" is not key=value (" << associationKeys << ")");
        }
        const std::string key = item.substr(0, equals);
        const std::string v = item.substr(equals + 1);
        if (Outcome<void> done = PlistText::check(std::string(associationOption) + " " + key, v);
            !done) {
            return fault(done);
        }
        Outcome<void> once;
        if (key == "ext") {
            if (v.empty() || v.find_first_of("./") != std::string::npos) {
                return fault(tstrings::any() << associationOption << " extension \"" << v
                                             << "\" is not an extension without its dot, such "
                                                "as txt");
            }
            association.extensions.push_back(v);
        } else if (key == "mime") {
            if (!isMimeType(v)) {
                return fault(tstrings::any() << associationOption << " MIME type \"" << v
                                             << "\" is not a type/subtype, such as text/plain");
            }
            association.mimeTypes.push_back(v);
        } else if (key == "type") {
            if (!isTypeIdentifier(v)) {
                return fault(tstrings::any() << associationOption << " type \"" << v
                                             << "\" is not a type identifier, such as "
                                                "public.plain-text or com.example.document");
            }
            once = setOnce(association.type, key, v);
        } else if (key == "description") {
            if (v.empty()) {
                return fault(tstrings::any() << associationOption << " description is empty");
            }
            once = setOnce(description, key, v);
        } else if (key == "role") {
            if (v != "Editor" && v != "Viewer") {
                return fault(tstrings::any() << associationOption << " role \"" << v
                                             << "\" is neither Editor nor Viewer");
            }
            once = setOnce(role, key, v);
        } else if (key == "icon") {
            once = PlistText::check(std::string(associationOption) + " icon",
                                    FileUtils::basename(v));
            if (once) {
                once = setOnce(icon, key, v);
            }
        } else {
            return fault(tstrings::any() << associationOption << " key \"" << key
                                         << "\" is unknown (" << associationKeys << ")");
        }
        if (!once) {
            return fault(once);
        }
    }
    if (association.type && isSystemType(*association.type) &&
        (!association.extensions.empty() || !association.mimeTypes.empty())) {
        return fault(tstrings::any() << associationOption << " type \"" << *association.type
                                     << "\" is one macOS declares: give it without ext= and mime=");
    }
    if (association.extensions.empty() && !association.type) {
        return fault(tstrings::any() << associationOption
                                     << " needs ext=, or type= naming a type macOS knows");
    }
    association.description = description                       ? *description
                               : association.extensions.empty() ? *association.type
                                                                : association.extensions.front() + " document";
    association.role = role ? *role : "Viewer";
    association.icon = icon;
    return association;
}

Outcome<void> checkDistinct(const std::vector<FileAssociation>& associations) {
    std::set<std::string> extensions, types;
    for (const FileAssociation& association : associations) {
        for (const std::string& ext : association.extensions) {
            if (!extensions.insert(tstrings::toLower(ext)).second) {
                return fault(tstrings::any() << associationOption << " extension \"" << ext
                                             << "\" is given twice");
            }
        }
        if (association.type && !types.insert(*association.type).second) {
            return fault(tstrings::any() << associationOption << " type \"" << *association.type
                                         << "\" is given twice");
        }
    }
    return {};
}

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
Outcome<void> checkUrlScheme(const std::string& scheme) {
    const bool valid = !scheme.empty() && isAsciiLetter(scheme[0]) &&
                       std::all_of(scheme.begin(), scheme.end(), [](char c) {
                           return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '-' ||
                                  c == '.';
                       });
    if (!valid) {
        return fault(tstrings::any() << "--url-scheme \"" << scheme
                                     << "\" is not a URL scheme: a letter, then letters, digits, "
                                        "+, - and . (such as myapp, without the colon)");
    }
    return {};
}

Outcome<void> addEnvironment(const std::string& value, Environment& environment) {
    const std::string::size_type equals = value.find('=');
    const std::string name = value.substr(0, equals);
    const bool valid = equals != std::string::npos && !name.empty() && !isDigit(name[0]) &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return isAsciiLetter(c) || isDigit(c) || c == '_';
                       });
    if (!valid) {
        return fault(tstrings::any() << "--environment \"" << value
                                     << "\" is not NAME=VALUE with a name of letters, digits and "
                                        "underscores");
    }
    if (Outcome<void> done = PlistText::check("--environment " + name, value.substr(equals + 1));
        !done) {
        return done;
    }
    for (const auto& given : environment) {
        if (given.first == name) {
            return fault(tstrings::any() << "--environment gives " << name << " twice");
        }
    }
    environment.emplace_back(name, value.substr(equals + 1));
    return {};
}

Outcome<void> checkCategory(const std::string& category) {
    for (const char* known : categories) {
        if (category == std::string(categoryPrefix) + known) {
            return {};
        }
    }
    return fault(tstrings::any() << "--category \"" << category
                                 << "\" is not one of macOS's application categories, such as "
                                 << categoryPrefix << "developer-tools");
}

void addDocumentTypes(Plist::Value& info, const std::vector<FileAssociation>& associations,
                      const std::string& identifier) {
    if (associations.empty()) {
        return;
    }
    Plist::Value documents = Plist::Value::array();
    Plist::Value exported = Plist::Value::array();
    Plist::Value imported = Plist::Value::array();
    for (const FileAssociation& association : associations) {
        const bool own = !association.type;
        const std::string type = own ? ownType(association, identifier) : *association.type;
        Plist::Value document = Plist::Value::dict();
        document.set("CFBundleTypeName", Plist::Value::string(association.description));
        document.set("CFBundleTypeRole", Plist::Value::string(association.role));
        document.set("LSHandlerRank", Plist::Value::string(own ? "Owner" : "Default"));
        document.set("LSItemContentTypes", strings({type}));
        if (association.icon) {
            document.set("CFBundleTypeIconFile",
                         Plist::Value::string(FileUtils::basename(*association.icon)));
        }
        documents.items.push_back(document);
        if (own) {
            exported.items.push_back(declaration(association, type));
        } else if (!association.extensions.empty() || !association.mimeTypes.empty()) {
            imported.items.push_back(declaration(association, type));
        }
    }
    info.set("CFBundleDocumentTypes", documents);
    if (!exported.items.empty()) {
        info.set("UTExportedTypeDeclarations", exported);
    }
    if (!imported.items.empty()) {
        info.set("UTImportedTypeDeclarations", imported);
    }
}

Plist::Value urlTypes(const tstring_array& schemes, const std::string& identifier) {
    Plist::Value type = Plist::Value::dict();
    type.set("CFBundleURLName", Plist::Value::string(identifier));
    type.set("CFBundleURLSchemes", strings(schemes));
    return Plist::Value::array({type});
}

Plist::Value environment(const Environment& environment) {
    Plist::Value dict = Plist::Value::dict();
    for (const auto& variable : environment) {
        dict.set(variable.first, Plist::Value::string(variable.second));
    }
    return dict;
}

} // namespace InfoEntries
