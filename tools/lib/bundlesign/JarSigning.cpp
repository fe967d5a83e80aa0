/*
 * Runs each archive under the application folder through one read, rewrite and write-back cycle,
 * and adds up what happened. The signing and the writing are the caller's callbacks, so this code
 * knows neither the identity nor how files are replaced. The first failure ends the run without a
 * report, though archives written before it stay written.
 */
#include "JarSigning.h"

#include "BundleCode.h"
#include "FileBytes.h"
#include "JarNatives.h"

namespace JarSigning {

Outcome<Done> signJars(const std::string& appDir, const Options& options, const SignEntry& sign,
                       const WriteArchive& write) {
    const std::vector<std::string> archives = jar::archivesUnder(appDir);
    Done done;
    for (const std::string& path : archives) {
        const Outcome<std::string> bytes = FileBytes::read(path);
        if (!bytes) {
            return Outcome<Done>::failure(path + ": " + bytes.problem());
        }
        jar::Pass pass;
        pass.stripForeign = options.stripForeign;
        pass.dropJarSignature = options.dropJarSignatures;
        std::vector<std::string> signedHere;
        // Captures signedHere by reference, so the callback is good only within this turn of the
        // loop. An entry is listed only once its signing succeeded.
        pass.sign = [&](const std::string& entry, const std::string& content) {
            Outcome<std::string> signedCode = sign(BundleCode::defaultIdentifier(entry), content);
            if (signedCode) {
                signedHere.push_back(entry);
            }
            return signedCode;
        };
        const Outcome<std::string> written = jar::rewrite(*bytes, path, pass);
        if (!written) {
            return Outcome<Done>::failure(written.problem());
        }
        // Comparing the bytes keeps an untouched archive from being rewritten or counted in jars.
        if (*written != *bytes) {
            if (const Outcome<void> wrote = write(path, *written); !wrote) {
                return Outcome<Done>::failure(wrote.problem());
            }
            ++done.jars;
        }
        done.natives += pass.signedNatives;
        done.signedNatives.insert(done.signedNatives.end(), signedHere.begin(), signedHere.end());
        done.removed.insert(done.removed.end(), pass.removed.begin(), pass.removed.end());
        done.removedBytes += pass.removedBytes;
        done.notes.insert(done.notes.end(), pass.notes.begin(), pass.notes.end());
    }
    return done;
}

} // namespace JarSigning
