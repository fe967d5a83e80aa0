/*
 * Judges the native code packed into a bundle's JARs and feeds the result into the bundle's own
 * notarization verdict. `check` asks `bundleTeam` who signed the launcher, scans the archives one
 * after another, and has `rejections` turn the facts of each Mach-O entry into reasons. A reason
 * carries two texts: its line goes into the native's warning, its group into a tally across all
 * archives. The tally is appended to the caller's `notReadyReasons` only at the end, so the
 * bundle's signatures must have been read first, with the launcher at the front.
 */
#include "JarNativesCheck.h"

#include <algorithm>
#include <optional>
#include <set>

#include "FileBytes.h"

namespace JarNativesCheck {

namespace {

using signing::Kind;
using signing::SliceSignature;

const char rejects[] = "the notary service rejects it: ";

// What the notary service holds against a native, per reason: the line
// of the native's warning and the group its readiness reason counts.
struct Rejection {
    std::string line;
    std::string group;
};

// The launcher's Team ID when it is signed with an identity, "" for an
// identity without one; unset when it is not signed with an identity.
std::optional<std::string> bundleTeam(const SignatureCheck::Facts& signatures) {
    if (signatures.files.empty()) {
        return std::nullopt;
    }
    for (const SliceSignature& slice : signatures.files.front().signature.slices) {
        // The first slice signed with an identity decides. An identity without a Team ID gives "",
        // which still differs from the unset result: with "" `rejections` goes on to judge
        // signatures, with unset it skips them.
        if (slice.kind == Kind::Identity) {
            return slice.teamId.value_or("");
        }
    }
    return std::nullopt;
}

std::vector<Rejection> rejections(const Native& native, bool foreign,
                                  const std::optional<std::string>& team) {
    std::vector<Rejection> out;
    if (foreign) {
        out.push_back({"it holds only ppc and i386 code", "with only ppc and i386 code"});
    }
    // No return here or above: a native can collect several reasons, and slices read in spite of
    // the problem are still judged.
    if (!native.signature.problem.empty()) {
        out.push_back({"not a readable Mach-O file: " + native.signature.problem,
                       "that cannot be read"});
    }
    macho::facts::Version floor;
    macho::facts::Version::parse(SignatureCheck::minimumSdk, floor);
    for (const SliceSignature& slice : native.signature.slices) {
        const std::string the = "the " + slice.arch + " slice ";
        // An unset SDK counts as too old. With the minimum at 10.9, a slice built with 10.8 is
        // rejected and one built with 10.9 passes.
        if (!slice.sdk || *slice.sdk < floor) {
            out.push_back({the + "is built with " +
                               (slice.sdk ? "the macOS " + slice.sdk->text() + " SDK"
                                          : std::string("no SDK version")) +
                               ", older than " + SignatureCheck::minimumSdk,
                           std::string("built with an SDK older than ") + SignatureCheck::minimumSdk});
        }
        for (const std::string& problem : slice.problems) {
            out.push_back({the + "has a signature that does not verify: " + problem,
                           "whose signature does not verify"});
        }
        if (!team) {
            continue;
        }
        if (slice.kind != Kind::Identity) {
            out.push_back({the + "is " + signing::kindName(slice.kind),
                           slice.kind == Kind::None ? "not signed" : "ad-hoc or linker-signed"});
            continue;
        }
        // Both sides read a missing Team ID as "", so a slice and a launcher that both lack one
        // count as equal.
        if (slice.teamId.value_or("") != *team) {
            out.push_back({the + "is signed by " +
                               (slice.teamId ? "Team ID " + *slice.teamId : std::string("no Team ID")) +
                               ", the launcher by " +
                               (team->empty() ? std::string("no Team ID") : "Team ID " + *team),
                           "signed by another Team ID"});
        }
        if (signing::cms::available() && (!slice.cms || !slice.cms->timestamp)) {
            out.push_back({the + "has no secure timestamp", "without a secure timestamp"});
        }
    }
    return out;
}

std::string joinedLines(const std::vector<Rejection>& items) {
    std::string out;
    for (const Rejection& item : items) {
        out += (out.empty() ? "" : "; ") + item.line;
    }
    return out;
}

} // namespace

Facts check(const std::string& appDir, SignatureCheck::Facts& signatures,
            std::vector<Warning>& warnings) {
    Facts facts;
    const std::optional<std::string> team = bundleTeam(signatures);
    // Reason group -> natives in it, in the order first met.
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (const std::string& path : jar::archivesUnder(appDir)) {
        const auto bytes = FileBytes::Mapping::open(path);
        if (!bytes) {
            continue;
        }
        ++facts.archives;
        jar::Scan scan = jar::scan(bytes->bytes(), path);
        for (const std::string& problem : scan.problems) {
            // The archive itself unread is the class path's concern.
            if (problem.compare(0, path.size() + 2, path + "!/") == 0) {
                // Splits text such as "a.jar!/b.jar: damaged" into the path "a.jar!/b.jar" and the
                // message "damaged". The search starts behind the archive's own path, so a ": "
                // inside that path cannot split it; without a separator the whole text serves as
                // both.
                const std::size_t colon = problem.find(": ", path.size());
                warnings.push_back(Warning{problem.substr(0, colon), 0, "unreadable-jar-entry",
                                           colon == std::string::npos ? problem
                                                                      : problem.substr(colon + 2)});
            }
        }
        for (jar::Native& found : scan.natives) {
            Native native{found.path, found.kind, {}, {}, {}};
            if (found.kind == jar::Kind::MachO) {
                native.file = macho::facts::read(found.content);
                native.signature = signing::read(found.content);
                const std::vector<Rejection> why = rejections(native, found.foreign(), team);
                if (!why.empty()) {
                    warnings.push_back(Warning{native.path, 0, "jar-native-rejected",
                                               rejects + joinedLines(why)});
                }
                std::set<std::string> counted;   // a native counts once in a group
                for (const Rejection& r : why) {
                    native.rejected.push_back(r.line);
                    // Each line is kept, but the tally counts natives, not slices: when the x86_64
                    // and the arm64 slice are both unsigned, `rejected` gets two lines and "not
                    // signed" grows by one.
                    if (!counted.insert(r.group).second) {
                        continue;
                    }
                    auto group = std::find_if(groups.begin(), groups.end(),
                                              [&](const auto& g) { return g.first == r.group; });
                    if (group == groups.end()) {
                        groups.push_back({r.group, 1});
                    } else {
                        ++group->second;
                    }
                }
            }
            // The facts are taken, so the entry's bytes can go before the next native is handled;
            // `clear` alone would keep the buffer allocated.
            found.content.clear();
            found.content.shrink_to_fit();
            facts.natives.push_back(std::move(native));
        }
    }
    for (const auto& [group, count] : groups) {
        signatures.notReadyReasons.push_back(std::to_string(count) +
                                             (count == 1 ? " native inside a JAR " : " natives inside JARs ") +
                                             group);
    }
    return facts;
}

} // namespace JarNativesCheck
