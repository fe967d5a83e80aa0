// The Info.plist entries that options of applauncher-bundle add: file
// associations, URL schemes, the environment and the category.  Each value
// is checked here for what Info.plist can hold and macOS accepts, a fault
// given back in one line that names the option; the entries are built as
// Apple documents them.
//
// --file-association is a comma-separated list of key=value items (`\,` is
// a comma in a value, `\\` a backslash):
//   ext=EXT          a file name extension, without its dot (repeatable)
//   mime=TYPE/SUB    a MIME type (repeatable)
//   type=UTI         a uniform type identifier
//   description=TEXT the kind of document the Finder shows (default: "EXT
//                    document" for the first extension, or the type)
//   role=Editor|Viewer  what the application does with it (Viewer)
//   icon=FILE.icns   the documents' icon, copied into Contents/Resources
// Without type=, the documents are the application's own: their type is
// <bundle identifier>.<first extension>, exported (UTExportedTypeDeclarations)
// with the extensions and MIME types, and the application is its owner.
// With type= and extensions or MIME types, the type is another
// application's, imported (UTImportedTypeDeclarations) so that macOS knows
// it where that application is missing.  With type= alone, it is a type
// macOS declares itself (such as public.plain-text): nothing is declared,
// and a type of macOS's own domains (public., com.apple.) takes no
// extensions or MIME types.
// Each association is one entry of CFBundleDocumentTypes naming its type
// in LSItemContentTypes.
#ifndef INFOENTRIES_H
#define INFOENTRIES_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Outcome.h"
#include "Plist.h"
#include "tstrings.h"

struct FileAssociation {
    tstring_array extensions;
    tstring_array mimeTypes;
    std::optional<std::string> type;
    std::string description;
    std::string role;
    std::optional<std::string> icon;   // the file given
};

typedef std::vector<std::pair<std::string, std::string>> Environment;

namespace InfoEntries {

Outcome<FileAssociation> fileAssociation(const std::string& value);
// Refuses an extension or type given by two associations.
Outcome<void> checkDistinct(const std::vector<FileAssociation>& associations);
Outcome<void> checkUrlScheme(const std::string& scheme);
// NAME=VALUE, added to `environment`; a name given twice is refused.
Outcome<void> addEnvironment(const std::string& value, Environment& environment);
Outcome<void> checkCategory(const std::string& category);

// Adds CFBundleDocumentTypes and the type declarations to `info`; the
// icons are named by their file names in Contents/Resources.
void addDocumentTypes(Plist::Value& info, const std::vector<FileAssociation>& associations,
                      const std::string& identifier);
// CFBundleURLTypes: one type, named after the bundle, with every scheme.
Plist::Value urlTypes(const tstring_array& schemes, const std::string& identifier);
Plist::Value environment(const Environment& environment);

} // namespace InfoEntries

#endif
