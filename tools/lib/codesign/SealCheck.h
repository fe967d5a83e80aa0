// The bundle on disk against its resource seal: walks Contents/ as macOS's
// signing tool does when it seals (the rules decide each path; an omitted
// or excluded folder is not entered; a folder with an extension that a
// nested rule takes is one piece of nested code; _CodeSignature/ and the
// main executable are the signature's own), and compares.
//
// `walk` gives each path the rules seal, with the rule that seals it, for
// a writer of seals as for the check.  `compare` says which sealed files
// changed (their hash, a link's target, nested code's cdhash), which are
// missing (unless optional), and which a sealing rule covers but the seal
// does not name (added), and which it names behind a link.  Paths are
// relative to Contents/, in the order
// found, sorted.  Files are hashed in bounded pieces through a mapping.
// Never raises.
#ifndef SIGNING_SEALCHECK_H
#define SIGNING_SEALCHECK_H

#include <functional>
#include <string>
#include <vector>

#include "codesign/Seal.h"

namespace signing::seal {

enum class PathKind { File, Symlink, NestedBundle };

// Calls `each` for every path under `contents` that `rules` seal, leaving
// out `mainExecutable` (relative to `contents`) and _CodeSignature/.
void walk(const std::string& contents, const Rules& rules, const std::string& mainExecutable,
          const std::function<void(const std::string& path, PathKind kind, const Rule& rule)>& each);

struct BehindLink {
    std::string path;
    std::string link;                    // the folder of `path` that is a link
};

struct Comparison {
    std::vector<std::string> changed;
    std::vector<std::string> missing;
    std::vector<std::string> added;
    // Named by the seal below a folder that is a symbolic link: never
    // opened, as the link may lead out of the bundle (the signer seals a
    // link as a link, never what lies behind it).
    std::vector<BehindLink> behindLinks;
    std::size_t sealed = 0;              // entries of files2
    // The seal's rules and entries not understood (Resources::problems):
    // the files they decide are not checked.
    std::size_t notUnderstood = 0;

    bool intact() const {
        return changed.empty() && missing.empty() && added.empty() && behindLinks.empty() &&
               notUnderstood == 0;
    }
};

Comparison compare(const std::string& contents, const Resources& seal,
                   const std::string& mainExecutable);

// The cdhashes (of every slice's every code directory) of the code at
// `path`: a Mach-O file, or a bundle's main executable (of any form
// BundleLayout.h knows).
std::vector<std::string> cdhashesOf(const std::string& path);

} // namespace signing::seal

#endif
