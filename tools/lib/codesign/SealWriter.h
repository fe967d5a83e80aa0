// Writes a bundle's resource seal, Contents/_CodeSignature/CodeResources,
// as macOS's codesign writes it for the same files: its default rules
// (rules, for the old form, and rules2), files with each sealed file's
// SHA-1 (simple, or with `optional`), files2 with each one's SHA-256 as
// hash2, a symbolic link's target, nested code's cdhash and requirement.
// Paths are relative to Contents/ and sorted; the rules decide what is
// sealed as Seal.h applies them, a folder by its path with a slash, as the
// check does (SealCheck.h).  The main executable and the seal itself
// are never sealed; Info.plist is bound by the code directory instead.
//
// `seal` never raises (Outcome.h): what cannot be read (a FIFO, a device,
// a link that leads nowhere, an unreadable file), and nested code whose
// signature is not at hand, a name or link target holding a control
// character or bytes that are not UTF-8 (which XML cannot carry), and a
// seal past the bounds it is read within (Seal.h), give no seal and one
// line naming the file.
#ifndef SIGNING_SEALWRITER_H
#define SIGNING_SEALWRITER_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"
#include "codesign/Seal.h"

namespace signing::seal {

// The cdhash and designated requirement of the nested code at `path`
// (absolute), or unset when it has none.
using NestedLookup = std::function<std::optional<Nested>(const std::string& path)>;

// One entry of a folder's tree: its path below the folder and its own.
struct TreeEntry {
    std::string path;
    std::string full;
    bool symlink = false;
    bool directory = false;
};

// Every entry under `dir`, depth first and sorted by name, links not
// followed; a FIFO, socket or device, a link that leads nowhere, a folder
// that cannot be read, give nothing and one line naming it.
Outcome<std::vector<TreeEntry>> listTree(const std::string& dir);

// `bundle` is the .app folder; `mainExecutable` is relative to Contents/.
Outcome<std::string> seal(const std::string& bundle, const std::string& mainExecutable,
                          const NestedLookup& nested);

// The seal of the bundle whose paths are relative to `contents` (Contents/,
// a framework's version folder, a shallow bundle: BundleLayout.h), where
// it keeps its _CodeSignature.
Outcome<std::string> sealContents(const std::string& contents, const std::string& mainExecutable,
                                  const NestedLookup& nested);

// What the seal makes of `entry` of a contents folder's tree: a folder
// with an extension where the `nested` rule takes it is a bundle sealed
// whole; a file there is code with its own signature when it has one.
enum class Place { NestedBundle, NestedFile, Other };
Place placeOf(const TreeEntry& entry);

// How a seal names the signed Mach-O `file` (a nested bundle's main
// executable, or nested code itself): the cdhash macOS takes for it, of
// the arm64 slice where there is one (as codesign on an Apple silicon Mac
// records it), else of the first, and of that slice's SHA-256 code
// directory, the strongest; and, as text (Requirements.h), the designated
// requirement that slice binds, or the ad-hoc one its cdhash implies where
// it binds none.  It reads no CMS signature, so that the bundle maker
// loads no CMS library.
Outcome<Nested> nestedEntry(std::string_view file);

} // namespace signing::seal

#endif
