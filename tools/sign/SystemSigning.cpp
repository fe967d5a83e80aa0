#include "SystemSigning.h"

#include "PathName.h"
#include "bundlesign/BundleCode.h"

namespace SystemSigning {

const char* const tool = "/usr/bin/codesign";

namespace {

// What codesign says on standard error of each signature that --force
// replaces, which is no fault.
const std::string replacedNotice = ": replacing existing signature";

struct Flags {
    bool hardened = false;
    const std::string* identifier = nullptr;
    const std::string* entitlementsFile = nullptr;
};

std::vector<std::string> command(const std::string& path, const Options& options, const Flags& flags) {
    std::vector<std::string> argv = {tool, "--force", "--sign", options.identity};
    if (flags.identifier) {
        argv.insert(argv.end(), {"--identifier", *flags.identifier});
    }
    if (flags.hardened) {
        argv.insert(argv.end(), {"--options", "runtime"});
    }
    if (flags.entitlementsFile) {
        argv.insert(argv.end(), {"--entitlements", *flags.entitlementsFile});
    }
    if (options.pageShift) {
        argv.insert(argv.end(), {"--pagesize", std::to_string(1u << *options.pageShift)});
    }
    // The value must follow an equals sign: codesign's optional values are
    // not taken from the next argument.
    if (!options.timestamp) {
        argv.push_back("--timestamp=none");
    } else if (options.timestampUrl) {
        argv.push_back("--timestamp=" + *options.timestampUrl);
    } else {
        argv.push_back("--timestamp");
    }
    argv.push_back(!path.empty() && path[0] == '-' ? "./" + path : path);
    return argv;
}

} // namespace

Outcome<std::vector<Invocation>> forBundle(const std::string& root, const std::string& shownAs,
                                           const Options& options, const std::string& entitlementsFile) {
    using Invocations = Outcome<std::vector<Invocation>>;
    if (options.identifier) {
        return Invocations::failure(shownAs + ": --identifier is for a single Mach-O file; a "
                                              "bundle's comes from its Info.plist");
    }
    const auto shown = [&](const std::string& path) {
        return path.rfind(root, 0) == 0 ? shownAs + path.substr(root.size()) : path;
    };
    std::vector<Invocation> out;
    // codesign signs a bundle, its seal and main executable, in one step
    // on its folder.
    const Outcome<void> walked = BundleCode::forEachStep(root, [&](const BundleCode::Step& step) {
        Flags flags;
        flags.hardened = step.hardened && options.hardenedBundle;
        if (step.entitled && (options.entitlements || options.hardenedBundle)) {
            flags.entitlementsFile = &entitlementsFile;
        }
        out.push_back({shown(step.path), command(step.path, options, flags)});
        return Outcome<void>();
    });
    if (!walked) return Invocations::failure(PathName::replaced(walked.problem(), root, shownAs));
    return out;
}

Outcome<Invocation> forFile(const std::string& path, const std::string& shownAs, const Options& options,
                            const std::string& entitlementsFile) {
    if (const Outcome<std::string> code = BundleCode::readMachO(path); !code) {
        return Outcome<Invocation>::failure(PathName::replaced(code.problem(), path, shownAs));
    }
    Flags flags;
    flags.hardened = options.hardened;
    if (options.identifier) flags.identifier = &*options.identifier;
    if (options.entitlements) flags.entitlementsFile = &entitlementsFile;
    return Invocation{shownAs, command(path, options, flags)};
}

std::string failure(const Invocation& invocation, const std::string& errors,
                    const std::string& ending) {
    const std::string& path = invocation.argv.back();
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool notice = line.size() >= replacedNotice.size() &&
                            line.compare(line.size() - replacedNotice.size(), replacedNotice.size(),
                                         replacedNotice) == 0;
        if (line.find_first_not_of(" \t") == std::string::npos || notice) continue;
        if (line.rfind(path + ": ", 0) == 0) line.erase(0, path.size() + 2);
        return invocation.file + ": codesign: " + PathName::replaced(line, path, invocation.file);
    }
    return invocation.file + ": codesign failed (" + ending + ")";
}

} // namespace SystemSigning
